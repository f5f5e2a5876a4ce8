#!/bin/sh
# The media library exports what its users call across its edge and nothing
# else: every symbol libstudio_media.so exports is a function or class its
# headers mark MEDIA_API (the public include/ folders, and the two stream
# helpers the byte-stream decoder of tests and tools takes from the H.264
# decoder), or an instance of a C++ library template (std::) that the
# compiler emits with default visibility.
# A decoder's kernel (ResizeGrouped_C, AvcMc_...), a kernel table's
# installer (ResizeKernels_Install) or any other internal name exported
# fails, named.
# Usage: exports_marked.sh <media library> <media source folder>
set -eu
lib=$1
src=$2

fail() {
  echo "exports_marked: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The marked names: functions ("MEDIA_API <type> Name(") and classes
# ("class MEDIA_API Name"), whatever namespace they are declared in.
find "$src" -name '*.h' -exec cat {} + |
  sed -n -e 's/^MEDIA_API [^(]*[ *&]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' \
         -e 's/^\(class\|struct\) MEDIA_API \([A-Za-z_][A-Za-z0-9_]*\).*/\2::/p' | sort -u >"$work/marked"
[ -s "$work/marked" ] || fail "no MEDIA_API name found below $src"

nm -D --defined-only "$lib" >"$work/nm" || fail "nm -D $lib failed"
[ -s "$work/nm" ] || fail "$(basename "$lib") exports nothing"
# Code and data symbols only (not the linker's own _edata, _end, ...), one
# demangled name a line, without its parameters.
awk '$2 ~ /^[TtWwDdBbRrVvui]$/ { print $3 }' "$work/nm" | c++filt >"$work/exported"

total=$(wc -l <"$work/exported")
awk -v marked="$work/marked" '
  BEGIN { while ((getline m < marked) > 0) ok[m] = 1 }
  {
    name = $0
    # The C++ library: its templates instantiated here, and their type data.
    if (name ~ /^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for )?(std|__gnu_cxx)::/) next
    if (name ~ /^[^(]* (std|__gnu_cxx)::[^(]*\(/) next
    sub(/^(typeinfo name for |typeinfo for |vtable for |non-virtual thunk to )/, "", name)
    sub(/\(.*/, "", name)
    sub(/^[^ ]* /, "", name)        # a template function'"'"'s return type
    n = split(name, part, "::")
    if (n == 1 && ok[part[1]]) next                      # a C function
    if (n >= 2 && ok[part[n]]) next                      # a namespace-scope function
    for (i = 1; i < n; ++i) if (ok[part[i] "::"]) next   # a member of a marked class
    if (n >= 1 && ok[part[n] "::"]) next                 # a marked class'"'"'s type data
    print $0
  }' "$work/exported" >"$work/unmarked"
if [ -s "$work/unmarked" ]; then
  head -20 "$work/unmarked" >&2
  fail "$(wc -l <"$work/unmarked") of $total exported symbols of $(basename "$lib") are no MEDIA_API name"
fi
echo "exports_marked: $total exported symbols, each marked MEDIA_API or a C++ library instance"
