#!/bin/sh
# Installs a build tree into a private prefix and checks it from the outside.
# Usage: check_installed_tree.sh <build dir> <work dir> <client.c> <media dir> <sanitized 0|1>
#   - cmake --install <build dir> --prefix <work dir>/prefix;
#   - every installed header compiles alone as C99 with only the installed
#     include folder;
#   - every installed library resolves all its dependencies without
#     LD_LIBRARY_PATH, the tree's own ones (with the private libraries
#     libstudio_media.so and libstudio_sdl.so, which have no header) beside it
#     in the installed library folder, through its run path;
#   - the four libraries export their extern "C" functions only: no C++
#     (mangled _Z) symbol;
#   - pkg-config gives a client the installed include folder and the library
#     alone, nothing of what the libraries use inside (x264, SDL2, ...);
#   - the SDL layer's lock is in the tree once: its functions are defined in
#     libstudio_sdl.so only, which Kestrin and Quomp both link;
#   - the client is compiled with `cc -std=c99 -Wall -Werror`, the flags
#     pkg-config gives for the four libraries and a run path to their folder
#     (as the README tells a client), then run over the media set without
#     LD_LIBRARY_PATH.
# A sanitized tree's .pc files carry -fsanitize=address,undefined in Libs
# (the runtime must come first in the program); nothing is added here.
set -eu
build=$1
work=$2
client=$3
media=$4
sanitized=$5
libs="gorvel kestrin tansoq quomp"
CC=${CC:-cc}

fail() {
  echo "check_installed_tree: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"

pc=$(find "$prefix" -name gorvel.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no gorvel.pc under $prefix"
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# The .pc files name their prefix relative to their own folder.
libdir=$(cd "$(pkg-config --variable=libdir gorvel)" && pwd -P) || fail "gorvel.pc names no libdir"
includedir=$(cd "$(pkg-config --variable=includedir gorvel)" && pwd -P) || fail "gorvel.pc names no includedir"
[ "$libdir" -ef "$PKG_CONFIG_PATH/.." ] || fail "gorvel.pc names libdir $libdir, not the folder it lies in"

for lib in $libs; do
  [ -f "$libdir/lib$lib.so" ] || fail "lib$lib.so is not installed in $libdir"
  [ -f "$includedir/$lib.h" ] || fail "$lib.h is not installed in $includedir"
  pkg-config --exists "$lib" || fail "pkg-config does not resolve $lib: $(pkg-config --print-errors --exists "$lib" 2>&1)"

  # The header alone, as C99, with nothing but the installed include folder.
  printf '#include "%s.h"\n' "$lib" >"$work/only_$lib.c"
  "$CC" -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$includedir" "$work/only_$lib.c" ||
    fail "$lib.h does not compile alone as C99"

  # Only the extern "C" functions are exported: no C++ symbol (the
  # instances of templates and inline functions the library compiled in).
  cxx=$(nm -D --defined-only "$libdir/lib$lib.so" | awk '$3 ~ /^_Z/ { print $3 }')
  [ -z "$cxx" ] || fail "lib$lib.so exports $(echo "$cxx" | wc -l) C++ symbols: $(echo "$cxx" | head -5 | c++filt | tr '\n' ' ')"

  # What a client compiles and links with: the installed include folder and
  # the library, nothing of what the library uses inside.
  for flag in $(pkg-config --cflags "$lib"); do
    case $flag in
      -I*) [ "${flag#-I}" -ef "$includedir" ] || fail "$lib.pc gives clients the include folder ${flag#-I}" ;;
      *) fail "$lib.pc gives clients the compile flag $flag" ;;
    esac
  done
  for flag in $(pkg-config --libs "$lib"); do
    case $flag in
      -L*) [ "${flag#-L}" -ef "$libdir" ] || fail "$lib.pc gives clients the library folder ${flag#-L}" ;;
      -l$lib) ;;
      -fsanitize=address,undefined) [ "$sanitized" = 1 ] || fail "$lib.pc links the sanitizer runtime" ;;
      *) fail "$lib.pc gives clients the link flag $flag" ;;
    esac
  done
  if [ "$sanitized" = 1 ]; then
    pkg-config --libs "$lib" | grep -q -- "-fsanitize=address,undefined" ||
      fail "$lib.pc of a sanitized tree does not link the sanitizer runtime"
  fi
done

# Every installed library finds its dependencies through its own run path,
# the tree's own libraries in the installed folder.
for so in "$libdir"/*.so; do
  name=$(basename "$so")
  deps=$(env -u LD_LIBRARY_PATH ldd "$so") || fail "ldd $name failed"
  if echo "$deps" | grep -q "not found"; then
    fail "$name misses a library without LD_LIBRARY_PATH: $(echo "$deps" | grep "not found")"
  fi
  for own in $libs studio_media studio_sdl; do
    found=$(echo "$deps" | sed -n "s|^[[:space:]]*lib$own\.so => \([^ ]*\) .*|\1|p")
    [ -z "$found" ] || [ "$found" -ef "$libdir/lib$own.so" ] ||
      fail "$name takes lib$own.so from $found, not from $libdir"
  done
done

# One SDL lock per process: the SDL layer's functions are defined in one
# installed library, which both Kestrin and Quomp load; no library compiled a
# copy in (the full symbol table, where the library has one, shows a hidden
# copy too).
[ -f "$libdir/libstudio_sdl.so" ] || fail "libstudio_sdl.so is not installed in $libdir"
holders=
for so in "$libdir"/*.so; do
  if { nm -D --defined-only "$so"; nm --defined-only "$so" 2>/dev/null; } | awk '{ print $NF }' | c++filt |
    grep -q '^SdlSubsystem_Take('; then
    holders="$holders $(basename "$so")"
  fi
done
[ "$holders" = " libstudio_sdl.so" ] || fail "the SDL layer's lock is defined in:${holders:- no library}"
for lib in kestrin quomp; do
  readelf -d "$libdir/lib$lib.so" | grep -q 'Shared library: \[libstudio_sdl\.so\]' ||
    fail "lib$lib.so does not link libstudio_sdl.so"
done

# The media library the four share: installed, without a header of its own.
[ -f "$libdir/libstudio_media.so" ] || fail "libstudio_media.so is not installed in $libdir"
ldd "$libdir/libgorvel.so" | grep -q "libstudio_media\.so" || fail "libgorvel.so does not link libstudio_media.so"
[ -z "$(ls "$includedir" | grep -v -E '^(gorvel|kestrin|tansoq|quomp)\.h$')" ] ||
  fail "headers other than the four libraries' are installed: $(ls "$includedir")"

# The client, as an outside program builds it.
flags=$(pkg-config --cflags --libs $libs)
# The client finds the libraries through its run path, as the README says;
# they find each other and the private ones through theirs.
"$CC" -std=c99 -Wall -Werror -o "$work/outside_client" "$client" $flags -ldl -lm -Wl,-rpath,"$libdir" ||
  fail "the outside client does not build against the installed tree"
deps=$(env -u LD_LIBRARY_PATH ldd "$work/outside_client") || fail "ldd outside_client failed"
for lib in $libs; do
  found=$(echo "$deps" | sed -n "s|^[[:space:]]*lib$lib\.so => \([^ ]*\) .*|\1|p")
  [ -n "$found" ] && [ "$found" -ef "$libdir/lib$lib.so" ] ||
    fail "the client takes lib$lib.so from ${found:-nowhere}, not from $libdir"
done
exec env -u LD_LIBRARY_PATH "$work/outside_client" "$media"
