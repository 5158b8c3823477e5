"""The module and wavspec-plot's .npz: the same arrays, bit for bit, for
the same options, and the same analysis facts."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import wavspec


@pytest.fixture(scope="session")
def plot_exe():
    exe = os.environ.get("WAVSPEC_PLOT_EXE")
    if not exe or not Path(exe).exists():
        pytest.skip("wavspec-plot is not built (ctest names it in WAVSPEC_PLOT_EXE)")
    return exe


CASES = [
    ("pcm16.wav", dict(points=1024, hop=256, window="blackman"), []),
    ("pcm24.wav", dict(points=512, hop=100, window="hann"), []),
    ("float.wav", dict(points=256, hop=256, window="kaiser:8"), []),
    ("pcm16.flac", dict(points=128, hop=7, window="hamming", start=0.5, end=1.75), []),
    ("stereo16.wav", dict(points=2048, hop=512, window="flattop"), []),
    ("pcm16.wav", dict(points=1024, hop=256, window="blackman", scale="mel"), ["--mels", "128"]),
    ("stereo16.wav", dict(points=512, hop=128, window="hann", scale="mel", mels=40, mel_formula="htk",
                          mel_norm=False), ["--mels", "40", "--mel-formula", "htk", "--mel-norm", "none"]),
]


def cli_options(options):
    args = ["--points", str(options["points"]), "--hop", str(options["hop"]), "--window", options["window"]]
    for key in ("start", "end"):
        if key in options:
            args += ["--" + key, str(options[key])]
    return args


@pytest.mark.parametrize("name, options, extra", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_the_npz_holds_the_modules_bits(sound_files, plot_exe, tmp_path, name, options, extra):
    out = tmp_path / "s.npz"
    subprocess.run([plot_exe, *cli_options(options), *extra, str(sound_files[name]), str(out)], check=True,
                   capture_output=True)
    s = wavspec.spectrogram(sound_files[name], **options)
    with np.load(out, allow_pickle=False) as z:
        assert z["magnitudes"].dtype == np.float64
        assert z["magnitudes"].shape == s.magnitudes.shape
        assert z["magnitudes"].tobytes() == s.magnitudes.tobytes()
        assert z["times"].tobytes() == s.times.tobytes()
        assert np.array_equal(z["frequencies"], s.frequencies)
        assert float(z["rate"]) == s.rate
        assert int(z["points"]) == s.points and int(z["hop"]) == s.hop
        assert float(z["gain"]) == s.gain
        assert str(z["unit"]) == s.unit
        assert str(z["window"]) == s.window
        # The .npz gives the part in seconds, the module in samples.
        assert tuple(z["part"]) == tuple(v / s.rate for v in s.part)
        if s.scale == "mel":
            assert np.array_equal(z["mel_weights"], s.mel_weights)


def test_mel_options_are_checked():
    x = np.zeros(4000)
    for kwargs, message in [(dict(mels=0), "mels="), (dict(mel_formula="bark"), "mel_formula="),
                            (dict(mels=2.5), "mels=")]:
        with pytest.raises((ValueError, TypeError), match=message):
            wavspec.spectrogram(x, rate=8000, scale="mel", **kwargs)


def test_mel_bands_that_hold_no_bin_warn():
    x = np.random.default_rng(0).standard_normal(16000)
    with pytest.warns(RuntimeWarning, match="70 of the 128 mel bands hold no bin at N = 64"):
        s = wavspec.spectrogram(x, rate=16000, points=64, scale="mel")
    assert (~s.mel_weights.any(axis=1)).sum() == 70
    assert np.all(s.magnitudes[:, :, ~s.mel_weights.any(axis=1)] == 0)
