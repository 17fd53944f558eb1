#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets:
# the files, the version everywhere, and the README's C++ program built
# against the install with find_package(mirtel) and with pkg-config, whose
# mask must be the tool's.
# Use: check_install.sh BUILD SOURCE VERSION TOOL [COMPILER_FLAGS]
set -euo pipefail
build=$1 source=$2 version=$3 tool=$4 flags=${5:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/mirtel include/mirtel/segmentation/cutter.h include/mirtel/image/image_io.h \
            lib/libmirtel_segmentation.a lib/cmake/mirtel/mirtelConfig.cmake \
            lib/cmake/mirtel/mirtelConfigVersion.cmake lib/cmake/mirtel/mirtelTargets.cmake \
            lib/pkgconfig/mirtel.pc share/man/man1/mirtel.1 share/doc/mirtel/README.md \
            share/doc/mirtel/LICENSE; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
# No test program, test header or build-tree path gets in.
if find "$prefix" -name '*test*' | grep .; then fail "test files installed"; fi
if grep -rl "$source" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  fail "the package names the source tree"
fi
if [ -f "$prefix/bin/mirtel-paint" ]; then
  [ -f "$prefix/share/man/man1/mirtel-paint.1" ] || fail "mirtel-paint.1 is not installed"
  [ "$("$prefix/bin/mirtel-paint" --version)" = "mirtel-paint $version" ] ||
    fail "mirtel-paint --version"
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion mirtel)" = "$version" ] || fail "pkg-config --modversion"

# Every installed header compiles from the install alone.
(cd "$prefix/include" && find mirtel -name '*.h' | sort | sed 's/.*/#include <&>/') >"$work/all.cpp"
c++ -std=c++17 -fsyntax-only $(pkg-config --cflags mirtel) "$work/all.cpp" ||
  fail "the installed headers do not compile on their own"

# The fenced blocks of the README's "Use it from C++", by language.
block() {
  awk -v lang="$1" '
    /^## / { inside = ($0 == "## Use it from C++") }
    inside && $0 == "```" lang { copy = 1; next }
    copy && /^```/ { exit }
    copy { print }' "$source/README.md"
}
mkdir "$work/program"
block cpp >"$work/program/cut.cpp"
block cmake >"$work/program/CMakeLists.txt"
block sh >"$work/pkg-config.sh"
for file in program/cut.cpp program/CMakeLists.txt pkg-config.sh; do
  [ -s "$work/$file" ] || fail "no $file in the README's \"Use it from C++\""
done

cmake -S "$work/program" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
grep -q "mirtel_DIR:PATH=$prefix/lib/cmake/mirtel" "$work/with-cmake/CMakeCache.txt" ||
  fail "find_package found another mirtel"

mkdir "$work/with-pkg-config"
# The README's command as written, in the program's folder, with the build's
# compiler flags (a sanitized build needs its runtime).
(cd "$work/program" && c++() { command c++ $flags "$@"; } && . "$work/pkg-config.sh" &&
  mv cut "$work/with-pkg-config/cut")

example=$source/examples
mkdir "$work/tool"
(cd "$work/tool" && "$tool" "$example/example.bmp" "$example/example_seeds.bmp" mask.bmp)
for program in with-cmake/cut with-pkg-config/cut "prefix/bin/mirtel"; do
  out=$work/out-${program//\//-}
  mkdir "$out"
  (cd "$out" && "$work/$program" "$example/example.bmp" "$example/example_seeds.bmp" mask.bmp)
  cmp "$work/tool/mask.bmp" "$out/mask.bmp" || fail "$program wrote another mask than the tool"
done
echo "installed, built two ways and cut as the tool does"
