"""The Dask example (examples/python/dask_batch.py) on a local cluster of
processes: one .npz per file, the module's own arrays, a bad file named."""
import os
import subprocess
import sys

import numpy as np
import pytest

import wavspec
from conftest import RATE, tone_and_noise


def test_a_folder_over_a_local_cluster(tmp_path, source_dir):
    pytest.importorskip("distributed", reason="dask's distributed scheduler is missing (python3-distributed)")
    sf = pytest.importorskip("soundfile")
    sounds, out = tmp_path / "sounds", tmp_path / "out"
    sounds.mkdir()
    for i in range(5):
        sf.write(str(sounds / f"take{i}.wav"), tone_and_noise(4000 + 1000 * i, seed=i)[0], RATE, subtype="PCM_16")
    (sounds / "broken.wav").write_bytes(b"RIFF0000WAVEjunk")
    example = source_dir / "examples" / "python" / "dask_batch.py"
    run = subprocess.run([sys.executable, str(example), str(sounds), str(out), "--workers", "2", "--hop", "128"],
                         capture_output=True, text=True, timeout=240, env=os.environ)
    assert run.returncode == 1, run.stderr
    assert "broken.wav: cannot read" in run.stderr
    assert sorted(p.name for p in out.iterdir()) == [f"take{i}.npz" for i in range(5)]
    for i in range(5):
        with np.load(out / f"take{i}.npz", allow_pickle=False) as saved:
            s = wavspec.spectrogram(sounds / f"take{i}.wav", hop=128)
            assert saved["magnitudes"].tobytes() == s.magnitudes.tobytes()
            assert np.array_equal(saved["times"], s.times) and np.array_equal(saved["frequencies"], s.frequencies)
            assert (saved["rate"], saved["points"], saved["hop"], str(saved["window"])) == (RATE, 1024, 128,
                                                                                           "blackman")
