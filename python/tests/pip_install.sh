#!/usr/bin/env bash
# `pip install --no-build-isolation .` from a copy of the source tree (as a
# fresh clone holds it, without build folders), into a folder of its own;
# the module installed there imports and computes. Usage: pip_install.sh
# PYTHON SOURCE_DIR
set -euo pipefail
python=$1 source=$2
"$python" -m pip --version >/dev/null 2>&1 || { echo "skipped: $python has no pip (Debian: python3-pip)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude='./.git' --exclude='node_modules' -cf - . | tar -C "$work/src" -xf -
cd "$work/src"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  "$python" -m pip install --no-build-isolation --no-deps --no-cache-dir --disable-pip-version-check \
  --target "$work/site" . >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
PYTHONPATH="$work/site" "$python" - "$source/examples/chord.flac" <<'PY'
import sys, numpy as np, wavspec
assert wavspec.__file__.startswith(sys.path[0]) or "site" in wavspec.__file__, wavspec.__file__
s = wavspec.spectrogram(sys.argv[1], points=512)
assert s.magnitudes.shape[2] == 256 and np.isfinite(s.magnitudes).all()
for name in ("py.typed", "__init__.pyi", "_wavspec.pyi"):
    assert (__import__("pathlib").Path(wavspec.__file__).parent / name).exists(), name
print("installed:", wavspec.__file__, s)
PY
