#!/bin/sh
# Every text key the program's sources look up ("IDS_..." in the C++ files
# outside build and test folders) must be in the language tables' key list,
# except the stem the help dialog's glossary keys are built from.
# Prints the missing keys and fails when there is one.
# Usage: code_keys_check.sh <source root> <key list>
set -eu
root=$1
list=$2
code=$(mktemp)
known=$(mktemp)
trap 'rm -f "$code" "$known"' EXIT
grep -rhoE '"IDS_[A-Za-z0-9_]+"' --include='*.cpp' --include='*.h' \
  --exclude-dir=build --exclude-dir=tests --exclude-dir=.git "$root" | tr -d '"' |
  grep -vE '^IDS_TarnixStudio_HelpNoun$' |
  sort -u > "$code"
grep -v '^#' "$list" | sort -u > "$known"
[ -s "$code" ] || { echo "no keys found under $root" >&2; exit 1; }
missing=$(comm -23 "$code" "$known")
if [ -n "$missing" ]; then
  echo "keys the code looks up that the language tables lack:"
  echo "$missing"
  exit 1
fi
echo "$(wc -l < "$code") keys looked up, all in the tables"
