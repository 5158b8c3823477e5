"""Fixtures of the module's tests: small sound files written by soundfile,
and the wavspec program where ctest names it (WAVSPEC_EXE)."""
import os
import shutil
from pathlib import Path

import numpy as np
import pytest

RATE = 8000


def tone_and_noise(frames, channels=1, seed=0):
    """Samples from -1 to 1: a few tones, a click and some noise, so that every
    bin and every block differs from its neighbours."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / RATE
    rows = []
    for c in range(channels):
        x = 0.4 * np.sin(2 * np.pi * (440 + 300 * c) * t) + 0.2 * np.sin(2 * np.pi * 2500 * t * (1 + t))
        x += 0.05 * rng.standard_normal(frames)
        x[frames // 3] = 0.9
        rows.append(x)
    return np.clip(np.array(rows), -1, 0.999)


@pytest.fixture(scope="session")
def sound_files(tmp_path_factory):
    """name -> path of the same signal stored in several formats."""
    sf = pytest.importorskip("soundfile")
    folder = tmp_path_factory.mktemp("sounds")
    mono = tone_and_noise(20000)[0]
    stereo = tone_and_noise(15000, channels=2, seed=1).T
    files = {}
    for name, data, fmt, subtype in [
        ("pcm8.wav", mono, "WAV", "PCM_U8"),
        ("pcm16.wav", mono, "WAV", "PCM_16"),
        ("pcm24.wav", mono, "WAV", "PCM_24"),
        ("pcm32.wav", mono, "WAV", "PCM_32"),
        ("float.wav", mono, "WAV", "FLOAT"),
        ("double.wav", mono, "WAV", "DOUBLE"),
        ("pcm16.flac", mono, "FLAC", "PCM_16"),
        ("stereo16.wav", stereo, "WAV", "PCM_16"),
    ]:
        path = folder / name
        sf.write(str(path), data, RATE, format=fmt, subtype=subtype)
        files[name] = path
    return files


@pytest.fixture(scope="session")
def wavspec_exe():
    exe = os.environ.get("WAVSPEC_EXE") or shutil.which("wavspec")
    if not exe or not Path(exe).exists():
        pytest.skip("the wavspec program is not built (ctest names it in WAVSPEC_EXE)")
    return exe


@pytest.fixture(scope="session")
def source_dir():
    return Path(os.environ.get("WAVSPEC_SOURCE_DIR", Path(__file__).resolve().parents[2]))
