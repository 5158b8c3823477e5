"""The Python module's build: setuptools' build_ext runs the project's CMake
for the one target `_wavspec` and puts the module into the package. The
version is the CMake project's."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(wavspec VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        built = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(built),
            "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DWAVSPEC_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            # pybind11 from the build's environment (pip's isolated build),
            # else CMake finds the system's (Debian: pybind11-dev).
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(built), "--target", "_wavspec", "-j", jobs], check=True)
        module = built / "python" / "wavspec" / Path(self.get_ext_filename(ext.name)).name
        if not module.exists():
            sys.exit(f"the CMake build made no {module}: see its warnings above (pybind11-dev, python3-dev, "
                     "libsndfile1-dev)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, target)


(ROOT / "build-python").mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("wavspec._wavspec")],
    cmdclass={"build_ext": CMakeBuild},
    # Out of CMake's own build folders (build/ is the presets').
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
