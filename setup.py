"""Builds the extension module dt3conv._dt3conv over the static libdt3conv.

The library is built by the project's own CMake build, the one description
of how it compiles (C++20, its kernels and their processor attributes, the
platform layer, its definitions), into this build's temporary folder, as
position-independent code; the extension links that archive and nothing
else of the project. So a wheel needs no libdt3conv installed, and the
library's sources have one build. It needs CMake 3.25 and a C++20 compiler,
as the project's build does; CMAKE_BUILD_PARALLEL_LEVEL sets its jobs.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The version in project() of CMakeLists.txt, the project's one version number."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(dt3conv\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: CMakeLists.txt names no project(dt3conv VERSION ...)")
    return found.group(1)


class build_library_then_ext(build_ext):
    """build_ext that first builds the static library with CMake."""

    def build_extensions(self) -> None:
        archive, libraries = self.build_library()
        for extension in self.extensions:
            extension.extra_objects.append(str(archive))
            extension.libraries.extend(libraries)
        super().build_extensions()

    def build_library(self):
        """Configures and builds the static library; returns its archive and
        the system libraries it needs."""
        build = Path(self.build_temp).resolve() / "libdt3conv"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
        ]  # fmt: skip
        self.spawn(configure)
        self.spawn(["cmake", "--build", str(build), "--target", "dt3conv_static", "--parallel", jobs])
        archives = sorted(build.glob("**/libdt3conv.a"))
        if len(archives) != 1:
            sys.exit(f"setup.py: the library's build in {build} gave no one libdt3conv.a: {archives}")
        return archives[0], ["pthread"]


extension = Extension(
    "dt3conv._dt3conv",
    sources=["python/dt3conv/_dt3conv.c"],
    include_dirs=[str(ROOT / "include")],
    define_macros=[("DT3CONV_STATIC", None)],
    extra_compile_args=["-std=c11", "-Wall", "-Wextra", "-Wconversion", "-Wsign-conversion", "-Wshadow"],
    # The library's own symbols stay inside the module: only its entry is
    # exported, so two extensions that each hold a copy never meet.
    extra_link_args=["-Wl,--exclude-libs,ALL"] if sys.platform.startswith("linux") else [],
)

# setuptools' folders beside CMake's, not inside the release build's build/,
# and its metadata there too, not among the package's sources.
(ROOT / "build-python").mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[extension],
    cmdclass={"build_ext": build_library_then_ext},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
