#!/bin/sh
# Each decoder once per process: the symbols of the H.264 decoder (Avc*_),
# the older camera H.264 decoder (Vtr264*, VTR264DEC_), the H.265 decoder
# (Hevc*_, HEVCDEC_), the MPEG-2 decoder (MPEG2DEC_, mpeg2::), the MPEG-4
# visual decoder (Mpeg4*_, MPEG4DEC_), Tansoq's own H.264 decoder (TrAvcDec_,
# media::tqavc::),
# the AAC decoder (AacDec_), the ISO demultiplexer (ISODEMUX_) and the imaging
# module (MPROC_) are defined in the media library and in no other library of
# the tree.
# Usage: decoders_once.sh <media library> <library>...
# Both the dynamic symbol table (nm -D) and, where the library is not
# stripped, the full one are read, so a hidden copy compiled in counts too.
set -eu
media=$1
pattern='^(Avc[A-Za-z0-9]*_|Vtr264|VTR264DEC_|Hevc[A-Za-z0-9]*_|HEVCDEC_|MPEG2DEC_|mpeg2::|Mpeg4[A-Za-z0-9]*_|MPEG4DEC_|TrAvcDec_|media::tqavc::|AacDec_|ISODEMUX_|MPROC_)'

fail() {
  echo "decoders_once: $*" >&2
  exit 1
}

# defined <library>: the family symbols it defines, one name a line.
defined() {
  { nm -D --defined-only "$1" || fail "nm -D $1 failed"
    nm --defined-only "$1" 2>/dev/null || true
  } | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt | sed 's/(.*//' |
    grep -E "$pattern" | sort -u
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each decoder's entry points are exported (its internals are hidden, and
# read from the full symbol table below).
for family in AVCDEC_ VTR264DEC_ HEVCDEC_ MPEG2DEC_ MPEG4DEC_ TrAvcDec_ AacDec_ ISODEMUX_ MPROC_; do
  nm -D --defined-only "$media" | awk '{ print $3 }' | c++filt | grep -qE "^$family" ||
    fail "$(basename "$media") exports no $family symbol"
done
for lib in "$@"; do
  # A tab parts the symbol from its library: demangled names hold spaces.
  defined "$lib" | sed "s|\$|	$(basename "$lib")|" >>"$work/all"
done
dups=$(awk -F '\t' '{ n[$1]++; where[$1] = where[$1] " " $2 } END { for (s in n) if (n[s] > 1) print s ":" where[s] }' "$work/all" | sort)
if [ -n "$dups" ]; then
  echo "$dups" | head -20 >&2
  fail "$(echo "$dups" | wc -l) decoder symbols are defined in more than one library"
fi
echo "decoders_once: $(wc -l <"$work/all") decoder symbols, each in one library"
