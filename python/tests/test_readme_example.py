"""The README's notebook example runs as written, from a folder that holds
examples/speech.wav, and draws its picture."""
import os
import re
import shutil
import subprocess
import sys


import pytest


def test_the_notebook_example_runs(tmp_path, source_dir):
    pytest.importorskip("matplotlib", reason="matplotlib is missing (python3-matplotlib)")
    pytest.importorskip("soundfile", reason="soundfile is missing (python3-soundfile)")
    readme = (source_dir / "README.md").read_text()
    section = readme[readme.index("## Python: the wavspec module"):]
    code = re.search(r"In a notebook \(read, spectrogram, plot\):\n\n```python\n(.*?)```", section, re.S).group(1)
    (tmp_path / "examples").mkdir()
    shutil.copy(source_dir / "examples" / "speech.wav", tmp_path / "examples")
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("<wavspec.Spectrogram 1 channel(s) × 662 blocks × 512 bins")
    picture = (tmp_path / "speech-spectrogram.png").read_bytes()
    assert picture.startswith(b"\x89PNG") and len(picture) > 10000
