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
# Given the deliverables that link the library (Gorvel, Tansoq, Kestrin,
# Quomp, the program), the converse holds too: every name it exports (but
# the C++ library's instances) is one that at least one of them imports, or
# one of the few kept below for a reason. A mark left on a name nothing
# calls any more, or on a private member of a class marked whole, fails,
# named.
# Usage: exports_marked.sh <media library> <media source folder> [<deliverable>...]
set -eu
lib=$1
src=$2
shift 2

# Exported though no deliverable imports them:
# - AvcNal_Next, NalBits_RemoveEmulationBytes: the H.264 byte-stream decoder
#   of tests and tools (media/avc/filedec), which tools/grvdec and Tansoq's
#   decoder tests link with the media library, takes them from the decoder.
# - media::CMediaFile::Counters: Gorvel's session tests count the files the
#   readers open and the bytes they read through the media library.
# - AvcEnc_GetReconstruction: the own H.264 encoder's test hook (what a
#   decoder shows for the last picture); its tests call it.
# - TrAvcDec_GetAllocatedBytes: what Tansoq's H.264 decoder holds of its
#   caller's allocator; its memory tests read it.
# - ESParse_GetShownSize: the shown size of H.264 pictures, which the
#   library's own stream probes take; the parser's tests call it.
kept='AvcNal_Next
NalBits_RemoveEmulationBytes
media::CMediaFile::Counters
AvcEnc_GetReconstruction
TrAvcDec_GetAllocatedBytes
ESParse_GetShownSize'

fail() {
  echo "exports_marked: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The marked names: functions ("MEDIA_API <type> Name(") and classes
# ("class MEDIA_API Name"), whatever namespace they are declared in, and the
# members marked one by one in an unmarked class ("  MEDIA_API <type> Name(",
# a destructor "  MEDIA_API ~Class(", inside "class Class {", as Class::Name).
find "$src" -name '*.h' -exec cat {} + >"$work/headers"
{
  sed -n -e 's/^MEDIA_API [^(]*[ *&]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' \
         -e 's/^\(class\|struct\) MEDIA_API \([A-Za-z_][A-Za-z0-9_]*\).*/\2::/p' "$work/headers"
  awk '
    /^(class|struct) +[A-Za-z_][A-Za-z0-9_]* *[:{]/ { cls = $2; sub(/[^A-Za-z0-9_].*/, "", cls) }
    /^};/ { cls = "" }
    cls != "" && /^ +MEDIA_API ([^(]*[ *&])?~?[A-Za-z_][A-Za-z0-9_]*\(/ {
      name = $0
      sub(/\(.*/, "", name)
      sub(/.*[ *&]/, "", name)
      print cls "::" name
    }' "$work/headers"
} | sort -u >"$work/marked"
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
    if (n >= 2 && ok[part[n - 1] "::" part[n]]) next     # a member marked on its own
    for (i = 1; i < n; ++i) if (ok[part[i] "::"]) next   # a member of a marked class
    if (n >= 1 && ok[part[n] "::"]) next                 # a marked class'"'"'s type data
    print $0
  }' "$work/exported" >"$work/unmarked"
if [ -s "$work/unmarked" ]; then
  head -20 "$work/unmarked" >&2
  fail "$(wc -l <"$work/unmarked") of $total exported symbols of $(basename "$lib") are no MEDIA_API name"
fi

if [ $# -gt 0 ]; then
  : >"$work/imported"
  for user in "$@"; do
    nm -D --undefined-only "$user" >"$work/user" || fail "nm -D $user failed"
    awk '{ print $NF }' "$work/user" >>"$work/imported"
  done
  # Compared demangled: a constructor or destructor is exported in two
  # variants (complete and base object) of which a caller imports one.
  c++filt <"$work/imported" | sort -u -o "$work/imported"
  printf '%s\n' "$kept" >"$work/kept"
  awk '$2 ~ /^[TtWwDdBbRrVvui]$/ { print $3 }' "$work/nm" | c++filt | sort -u | comm -23 - "$work/imported" |
    awk -v kept="$work/kept" '
      BEGIN { while ((getline k < kept) > 0) ok[k] = 1 }
      {
        name = $0
        if (name ~ /^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for )?(std|__gnu_cxx)::/) next
        if (name ~ /^[^(]* (std|__gnu_cxx)::[^(]*\(/) next
        sub(/\(.*/, "", name)
        if (!ok[name]) print $0
      }' >"$work/uncalled"
  if [ -s "$work/uncalled" ]; then
    head -40 "$work/uncalled" >&2
    fail "$(wc -l <"$work/uncalled") of $total exported symbols of $(basename "$lib") are called by none of $*"
  fi
fi
echo "exports_marked: $total exported symbols, each marked MEDIA_API or a C++ library instance"
[ $# -eq 0 ] || echo "exports_marked: each called by a deliverable or kept for a reason named in the check"
