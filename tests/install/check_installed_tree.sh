#!/bin/sh
# Installs a build tree into a private prefix and checks it from the outside.
# Usage: check_installed_tree.sh <build dir> <work dir> <client.c> <media dir> <sanitized 0|1>
#   - cmake --install <build dir> --prefix <work dir>/prefix;
#   - every installed header compiles alone as C99 with only the installed
#     include folder;
#   - every installed library resolves all its dependencies, the tree's own
#     ones (with the private media library libstudio_media.so, which has no
#     header) beside it in the installed library folder;
#   - the client is compiled with `cc -std=c99 -Wall -Werror` and the flags
#     pkg-config gives for the four libraries, then run over the media set.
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

  # Every dependency found; the tree's own libraries from the installed folder.
  deps=$(ldd "$libdir/lib$lib.so") || fail "ldd lib$lib.so failed"
  if echo "$deps" | grep -q "not found"; then
    fail "lib$lib.so misses a library: $(echo "$deps" | grep "not found")"
  fi
  for own in $libs studio_media; do
    found=$(echo "$deps" | sed -n "s|^[[:space:]]*lib$own\.so => \([^ ]*\) .*|\1|p")
    [ -z "$found" ] || [ "$found" -ef "$libdir/lib$own.so" ] ||
      fail "lib$lib.so takes lib$own.so from $found, not from $libdir"
  done
  if [ "$sanitized" = 1 ]; then
    pkg-config --libs "$lib" | grep -q -- "-fsanitize=address,undefined" ||
      fail "$lib.pc of a sanitized tree does not link the sanitizer runtime"
  fi
done

# The media library the four share: installed, without a header of its own.
[ -f "$libdir/libstudio_media.so" ] || fail "libstudio_media.so is not installed in $libdir"
ldd "$libdir/libgorvel.so" | grep -q "libstudio_media\.so" || fail "libgorvel.so does not link libstudio_media.so"
[ -z "$(ls "$includedir" | grep -v -E '^(gorvel|kestrin|tansoq|quomp)\.h$')" ] ||
  fail "headers other than the four libraries' are installed: $(ls "$includedir")"

# The client, as an outside program builds it.
flags=$(pkg-config --cflags --libs $libs)
"$CC" -std=c99 -Wall -Werror -o "$work/outside_client" "$client" $flags -ldl -lm -Wl,-rpath,"$libdir" ||
  fail "the outside client does not build against the installed tree"
deps=$(ldd "$work/outside_client") || fail "ldd outside_client failed"
for lib in $libs; do
  found=$(echo "$deps" | sed -n "s|^[[:space:]]*lib$lib\.so => \([^ ]*\) .*|\1|p")
  [ -n "$found" ] && [ "$found" -ef "$libdir/lib$lib.so" ] ||
    fail "the client takes lib$lib.so from ${found:-nowhere}, not from $libdir"
done
exec "$work/outside_client" "$media"
