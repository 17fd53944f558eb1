#!/usr/bin/env bash
# Packs the build with cpack into mirtel_VERSION_ARCH.deb, checks that
# dpkg-shlibdeps named the image libraries, unpacks it and runs its mirtel
# on the example: the tool's mask.
# Use: check_deb.sh BUILD SOURCE VERSION TOOL
set -euo pipefail
build=$1 source=$2 version=$3 tool=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pack" >/dev/null)
deb=$work/pack/mirtel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/pack")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libtiff libjpeg libpng libstdc++ libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

dpkg-deb -x "$deb" "$work/root"
if [ -f "$work/root/usr/bin/mirtel-paint" ]; then
  # The painter's window library and the X libraries it opens at run time.
  for library in libglfw3 libxcursor1 libxrandr2 libxinerama1 libxi6 libxxf86vm1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
  done
fi
for file in usr/bin/mirtel usr/share/man/man1/mirtel.1 usr/share/doc/mirtel/LICENSE \
            usr/lib/cmake/mirtel/mirtelConfig.cmake usr/lib/pkgconfig/mirtel.pc; do
  [ -f "$work/root/$file" ] || fail "$file is not in the package"
done

example=$source/examples
mkdir "$work/tool" "$work/packed"
(cd "$work/tool" && "$tool" "$example/example.bmp" "$example/example_seeds.bmp" mask.bmp)
(cd "$work/packed" &&
  "$work/root/usr/bin/mirtel" "$example/example.bmp" "$example/example_seeds.bmp" mask.bmp)
for file in mask.bmp combmask.bmp; do
  cmp "$work/tool/$file" "$work/packed/$file" || fail "the packed mirtel wrote another $file"
done
echo "$(basename "$deb"): Depends: $depends"
