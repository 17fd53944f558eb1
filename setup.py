"""Builds the extension mirtel._mirtel for pip and build (pyproject.toml).

The sources are those the module's C++ file needs: the headers it includes,
followed to their folders, and every source of those folders but the tests
and the OpenGL helpers. The version is
the one in CMakeLists.txt's project().
"""
import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = pathlib.Path(__file__).resolve().parent
MODULE = "python/mirtel_module.cpp"
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
# Sources of the window programs' helpers share folders with the library.
WINDOW = re.compile(r"^#include <(GL|GLFW|X11)/", re.MULTILINE)


def version():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(mirtel\s+VERSION\s+([0-9.]+)", cmake).group(1)


def library_sources():
    """The sources the module links, as paths relative to the root."""
    headers, folders, sources = set(), set(), set()
    pending = [MODULE]
    while pending:
        text = (ROOT / pending.pop()).read_text()
        for header in INCLUDE.findall(text):
            if header in headers or not (ROOT / header).is_file():
                continue
            headers.add(header)
            pending.append(header)
            folder = header.rsplit("/", 1)[0]
            if folder in folders:
                continue
            folders.add(folder)
            for path in (ROOT / folder).glob("*.cpp"):
                source = f"{folder}/{path.name}"
                if not path.stem.endswith("_test") and not WINDOW.search(path.read_text()):
                    sources.add(source)
                    pending.append(source)
    return sorted(sources)


ParallelCompile("MIRTEL_BUILD_JOBS").install()

# Bit-exact floating point, as in the CMake build: no fused multiply-add.
FLAGS = ["-ffp-contract=off", "-fno-fast-math", "-pthread"]

setup(
    version=version(),
    packages=["mirtel"],
    package_dir={"": "python"},
    package_data={"mirtel": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "mirtel._mirtel",
            [MODULE] + library_sources(),
            include_dirs=["."],
            define_macros=[("MIRTEL_VERSION", f'"{version()}"')],
            libraries=["tiff", "jpeg", "png"],
            extra_compile_args=FLAGS,
            extra_link_args=["-pthread"],
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": build_ext},
)
