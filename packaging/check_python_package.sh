#!/usr/bin/env bash
# The Python routes as a user takes them, offline, from Debian's packages:
# `pip install --no-build-isolation .` into a fresh virtual environment and
# `python3 -m build --no-isolation --wheel`, whose wheel goes into another.
# Each is imported from outside the source tree, cuts the example into the
# tool's mask, and runs mirtel.batch on the examples folder.
# Use: check_python_package.sh SOURCE VERSION TOOL
set -euo pipefail
source=$(cd "$1" && pwd) version=$2 tool=$(realpath "$3")
python=/usr/bin/python3  # Debian's, with numpy, pybind11 and Dask

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A copy of the tracked files, so that the source tree gets no build output.
mkdir "$work/src"
(cd "$source" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - ) |
  tar -xf - -C "$work/src"
if command -v ccache >/dev/null; then
  export CC="ccache $("$python" -c 'import sysconfig; print(sysconfig.get_config_var("CC"))')"
fi

check() {  # check ENVIRONMENT: the installed package against the tool
  local env=$1 out=$work/out-$(basename "$1")
  mkdir "$out"
  (cd "$out" && "$tool" "$source/examples/example.bmp" "$source/examples/example_seeds.bmp" \
    tool_mask.bmp)
  (cd "$out" && "$env/bin/python3" - "$env" "$version" "$source/examples" <<'PY'
import os, sys
import mirtel

env, version, examples = sys.argv[1:]
package = os.path.dirname(mirtel.__file__)
assert package.startswith(env), f"mirtel imported from {package}"
assert mirtel.__version__ == version, mirtel.__version__
for name in ("py.typed", "_mirtel.pyi", "batch.py"):
    assert os.path.isfile(os.path.join(package, name)), name
assert "Parameters\n    ----------" in mirtel.segment.__doc__
image = mirtel.load(os.path.join(examples, "example.bmp"))
seeds = mirtel.load(os.path.join(examples, "example_seeds.bmp"))
mirtel.save("module_mask.bmp", mirtel.segment(image, seeds))
PY
  ) || fail "the package in $env"
  cmp "$out/tool_mask.bmp" "$out/module_mask.bmp" || fail "$env: the module's mask differs"
  (cd "$out" && "$env/bin/python3" -m mirtel.batch "$source/examples" batch --workers 1 >/dev/null) ||
    fail "$env: mirtel.batch"
  cmp "$out/tool_mask.bmp" "$out/batch/example_mask.bmp" || fail "$env: mirtel.batch's mask differs"
}

"$python" -m venv --system-site-packages "$work/pip-env"
(cd "$work/src" && "$work/pip-env/bin/python3" -m pip install -q --no-index --no-build-isolation .) ||
  fail "pip install"
check "$work/pip-env"
echo "pip install --no-build-isolation .: mirtel $version imports, cuts and batches as the tool"

(cd "$work/src" && "$python" -m build --no-isolation --wheel --outdir "$work/dist" >/dev/null) ||
  fail "python3 -m build"
wheel=$(ls "$work"/dist/mirtel-"$version"-*.whl) || fail "no wheel: $(ls "$work/dist")"
"$python" -m venv --system-site-packages "$work/wheel-env"
"$work/wheel-env/bin/python3" -m pip install -q --no-index "$wheel" || fail "pip install $wheel"
check "$work/wheel-env"
echo "python3 -m build --wheel: $(basename "$wheel") imports, cuts and batches as the tool"
