"""The numbers wavspec-plot writes (.npz, .npy, .csv), read back by numpy."""
import math
import os
import zipfile
import stat
import subprocess

import numpy as np
import pytest
import soundfile as sf

from conftest import PLOT, WAVSPEC, load, reference, run, sound

# Formats, channels, hops, windows and parts: each written as a file and
# read back, against the published definition of the magnitudes.
CASES = [
    # name, subtype, file extension, channels, options, (start, end) s
    ("pcm16 mono", "PCM_16", "wav", 1, [], None),
    ("pcm8 mono hop 100", "PCM_U8", "wav", 1, ["--hop", "100"], None),
    ("pcm24 stereo hann", "PCM_24", "wav", 2, ["--window", "hann", "--points", "512"], None),
    ("float stereo part", "FLOAT", "wav", 2, ["--start", "0.1", "--end", "0.35"], (0.1, 0.35)),
    ("flac mono hamming", "PCM_16", "flac", 1, ["--window", "hamming", "--hop", "1024"], None),
    ("pcm16 three channels", "PCM_16", "wav", 3, ["--points", "256", "--hop", "64"], None),
    ("float rectangular n=2", "FLOAT", "wav", 1, ["--window", "rectangular", "--points", "2"], (0, 0.01)),
]


@pytest.mark.parametrize("name,subtype,ext,channels,options,part", CASES, ids=[c[0] for c in CASES])
def test_npz_read_back(tmp, name, subtype, ext, channels, options, part):
    seconds = 0.01 if part == (0, 0.01) else 0.7
    data, rate = sound(seconds=seconds, channels=channels)
    path = tmp / f"in.{ext}"
    sf.write(path, data, rate, subtype=subtype)
    held = sf.read(path, always_2d=True)[0]
    run(*options, path, tmp / "out.npz")
    with zipfile.ZipFile(tmp / "out.npz") as archive:
        assert archive.testzip() is None  # every member's CRC-32
    z = load(tmp / "out.npz")
    points = int(options[options.index("--points") + 1]) if "--points" in options else 1024
    hop = int(options[options.index("--hop") + 1]) if "--hop" in options else max(1, points // 4)
    window = options[options.index("--window") + 1] if "--window" in options else "blackman"
    start, end = (0, None) if part is None or part == (0, 0.01) else (round(part[0] * rate), round(part[1] * rate))
    mags, centres, gain = reference(held, points, hop, window, start, end)

    assert set(z) == {"magnitudes", "times", "frequencies", "channels", "rate", "points", "hop", "window", "gain",
                      "unit", "part"}
    m = z["magnitudes"]
    assert m.dtype == np.dtype("<f8") and m.shape == mags.shape
    assert np.max(np.abs(m - mags)) <= 1e-9 * np.max(mags)
    np.testing.assert_allclose(z["times"], centres / rate, rtol=1e-15, atol=1e-15)
    np.testing.assert_array_equal(z["frequencies"], np.arange(points // 2) * rate / points)
    np.testing.assert_array_equal(z["channels"], np.arange(1, channels + 1))
    assert z["rate"].shape == () and z["rate"] == rate
    assert z["points"].dtype == np.int64 and z["points"] == points and z["hop"] == hop
    assert z["window"].dtype.kind == "U" and str(z["window"]) == window
    assert z["gain"] == pytest.approx(gain, rel=1e-15)
    assert str(z["unit"]) == "full scale"
    expected_part = [0, held.shape[0] / rate] if start == 0 and end is None else [start / rate, end / rate]
    np.testing.assert_allclose(z["part"], expected_part, rtol=1e-12)


@pytest.mark.parametrize("bits,subtype,factor", [(16, "PCM_16", 1 / 32768), (8, "PCM_U8", 1 / 128)])
def test_wavspec_records_bit_for_bit(tmp, bits, subtype, factor):
    data, rate = sound(seconds=0.5)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype=subtype)
    subprocess.run([WAVSPEC, str(path), str(tmp / "out.spectrum"), "512"], check=True, capture_output=True)
    records = np.fromfile(tmp / "out.spectrum", dtype="<f8").reshape(-1, 256)
    run("--hop", "512", "--points", "512", path, tmp / "out.npz")
    m = load(tmp / "out.npz")["magnitudes"][0]
    assert len(records) == len(held_whole := range(sf.info(path).frames // 512))
    # The records are the blocks wholly inside the file: the first ones.
    assert np.array_equal(m[: len(held_whole)].view(np.uint64), (records * factor).view(np.uint64))


def test_npy_and_stream_give_the_same_arrays(tmp):
    data, rate = sound(channels=2)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    run(path, tmp / "file.npz")
    run(path, tmp / "file.npy")
    with open(path, "rb") as f:
        run("-", tmp / "pipe.npz", stdin=subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE).stdout)
    with open(path, "rb") as f:
        run("-", tmp / "pipe.npy", stdin=subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE).stdout)
    a, b = load(tmp / "file.npz"), load(tmp / "pipe.npz")
    assert a.keys() == b.keys()
    for k in a:
        np.testing.assert_array_equal(a[k], b[k], err_msg=k)
    for npy in ("file.npy", "pipe.npy"):
        assert np.array_equal(np.load(tmp / npy, allow_pickle=False), a["magnitudes"])
    # The header is padded to 64 bytes, as numpy's format asks.
    raw = (tmp / "file.npy").read_bytes()
    assert raw[:8] == b"\x93NUMPY\x01\x00" and (10 + int.from_bytes(raw[8:10], "little")) % 64 == 0


@pytest.mark.parametrize("ext", ["npz", "csv"])
def test_a_stream_past_its_end_is_completed_as_the_file_is(tmp, ext):
    # A stream's length is known only at its end: its part, its times and
    # its one warning are those of the same input read as a file.
    data, rate = sound(seconds=1.5, channels=2)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    part = ["--start", "0.25", "--end", "9"] + (["--channel", "2"] if ext == "csv" else [])
    from_file = run(*part, path, tmp / f"file.{ext}")
    with open(path, "rb") as f:
        piped = run(*part, "-", tmp / f"pipe.{ext}",
                    stdin=subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE).stdout)
    said = piped.stderr.decode().splitlines()
    assert said == [from_file.stderr.decode().splitlines()[0].replace(str(path), "standard input")]
    assert said[0].endswith("reaches past the end of the input (0:01.5): drawn up to its end")
    if ext == "csv":
        assert (tmp / "pipe.csv").read_bytes() == (tmp / "file.csv").read_bytes()
        return
    a, b = load(tmp / "file.npz"), load(tmp / "pipe.npz")
    assert a.keys() == b.keys()
    for k in a:
        np.testing.assert_array_equal(a[k], b[k], err_msg=k)
    np.testing.assert_array_equal(b["part"], [0.25, 1.5])


def test_the_same_bytes_on_any_number_of_cores_and_code_path(tmp):
    data, rate = sound(seconds=3, channels=2)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_24")
    run("--hop", "16", path, tmp / "all.npz")
    # The plain code path, and the C library's logarithms and powers
    # (levels, mel bands) without FMA: the same bytes.
    variants = {"plain": ({"WAVSPEC_FFT_PATH": "plain"}, []),
                "libm": ({"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4"}, []),
                "mel levels": ({}, ["--mels", "64", "--levels"]),
                "mel levels, libm": ({"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4"}, ["--mels", "64", "--levels"])}
    for name, (env, options) in variants.items():
        out = tmp / (name.replace(" ", "_").replace(",", "") + ".npz")
        subprocess.run([PLOT, "--hop", "16", *options, str(path), str(out)], env={**os.environ, **env}, check=True)
    assert (tmp / "all.npz").read_bytes() == (tmp / "plain.npz").read_bytes() == (tmp / "libm.npz").read_bytes()
    assert (tmp / "mel_levels.npz").read_bytes() == (tmp / "mel_levels_libm.npz").read_bytes()
    one = subprocess.run(["taskset", "-c", "0", PLOT, "--hop", "16", str(path), str(tmp / "one.npz")])
    if one.returncode != 0:
        pytest.skip("taskset is not available")
    assert (tmp / "all.npz").read_bytes() == (tmp / "one.npz").read_bytes()


def test_levels_as_drawn(tmp):
    data, rate = sound()
    path = tmp / "in.wav"
    sf.write(path, data * 0.01, rate, subtype="FLOAT")
    run(path, tmp / "m.npz")
    run("--levels", "--top", "-20", "--range", "50", path, tmp / "l.npz")
    run("--levels", "--top", "auto", path, tmp / "auto.npz")
    m, l, auto = load(tmp / "m.npz"), load(tmp / "l.npz"), load(tmp / "auto.npz")
    assert set(l) - {"levels"} == set(m) - {"magnitudes"}
    levels = l["levels"]
    assert levels.dtype == np.dtype("<f4") and levels.shape == m["magnitudes"].shape
    with np.errstate(divide="ignore"):
        db = 20 * np.log10(m["magnitudes"] / m["gain"])
    np.testing.assert_allclose(levels, np.clip(db, -70, -20).astype(np.float32), rtol=1e-6)
    assert str(l["unit"]) == "dBFS"
    loudest = db.max()
    top = 5 * math.ceil(loudest / 5)
    assert top - 5 < loudest <= top
    np.testing.assert_allclose(auto["levels"], np.clip(db, top - 120, top).astype(np.float32), rtol=1e-6)


def test_record_file_levels_against_its_largest_value(tmp):
    data, rate = sound()
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    subprocess.run([WAVSPEC, str(path), str(tmp / "r.spectrum"), "256"], check=True, capture_output=True)
    records = np.fromfile(tmp / "r.spectrum", dtype="<f8").reshape(-1, 128)
    run("--levels", tmp / "r.spectrum", "256", tmp / "r.npz")
    z = load(tmp / "r.npz")
    expected = np.clip(20 * np.log10(np.maximum(records, 1e-300) / records.max()), -80, 0).astype(np.float32)
    np.testing.assert_allclose(z["levels"][0], expected, rtol=1e-6)
    assert str(z["unit"]) == "dB re max" and z["rate"] == 0
    assert z["gain"] == pytest.approx(0.42, rel=1e-12)  # the window the records were made with


def test_csv_read_back(tmp):
    data, rate = sound(channels=2)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    run("--channel", "2", "--points", "64", "--fmin", "1000", "--fmax", "2000", path, tmp / "out.csv")
    run("--channel", "2", "--points", "64", "--fmin", "1000", "--fmax", "2000", path, tmp / "out.npz")
    z = load(tmp / "out.npz")
    with open(tmp / "out.csv") as f:
        header = f.readline().strip().split(",")
    table = np.loadtxt(tmp / "out.csv", delimiter=",", skiprows=1)
    assert header[0] == "time"
    np.testing.assert_array_equal(np.array(header[1:], dtype=float), z["frequencies"])
    np.testing.assert_array_equal(z["frequencies"], np.arange(4, 9) * rate / 64)
    np.testing.assert_array_equal(table[:, 0], z["times"])
    np.testing.assert_array_equal(table[:, 1:], z["magnitudes"][0])  # the shortest text that reads back exactly


def mel_reference(rate, points, bands, fmin, fmax, htk, norm):
    """The mel filterbank from its published formulas (librosa's
    documentation): mel edges evenly spaced, triangles in Hz, Slaney's area
    normalisation 2 / (f[k+2] - f[k])."""
    def hz_to_mel(f):
        f = np.asanyarray(f, dtype=float)
        if htk:
            return 2595 * np.log10(1 + f / 700)
        step = 200 / 3
        logstep = np.log(6.4) / 27
        return np.where(f >= 1000, 1000 / step + np.log(np.maximum(f, 1e-300) / 1000) / logstep, f / step)

    def mel_to_hz(m):
        if htk:
            return 700 * (10 ** (m / 2595) - 1)
        step = 200 / 3
        logstep = np.log(6.4) / 27
        return np.where(m >= 15, 1000 * np.exp(logstep * (m - 15)), m * step)

    edges = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), bands + 2))
    freqs = np.arange(points // 2) * rate / points
    fdiff = np.diff(edges)
    ramps = edges[:, None] - freqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    if norm:
        weights *= (2 / (edges[2:] - edges[:-2]))[:, None]
    return weights, edges[1:-1]


@pytest.mark.parametrize("formula,norm,bands,fmin,fmax",
                         [("slaney", "slaney", 40, None, None), ("htk", "slaney", 64, 300, 7000),
                          ("htk", "none", 128, None, None), ("slaney", "none", 20, 50, 900)])
def test_mel_bands_match_the_published_formulas(tmp, formula, norm, bands, fmin, fmax):
    data, rate = sound()
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    opts = ["--mels", bands, "--mel-formula", formula, "--mel-norm", norm, "--points", "512"]
    opts += ["--fmin", fmin] if fmin is not None else []
    opts += ["--fmax", fmax] if fmax is not None else []
    run(*opts, path, tmp / "mel.npz")
    run("--points", "512", path, tmp / "lin.npz")
    mel, lin = load(tmp / "mel.npz"), load(tmp / "lin.npz")
    weights, centres = mel_reference(rate, 512, bands, fmin or 0, fmax or rate / 2, formula == "htk", norm == "slaney")
    assert mel["mel_weights"].shape == (bands, 256)
    np.testing.assert_allclose(mel["mel_weights"], weights, rtol=1e-9, atol=1e-9 * weights.max())
    np.testing.assert_allclose(mel["frequencies"], centres, rtol=1e-9)
    # Power through the filterbank, its root kept: the square is the mel
    # power spectrogram.
    power = np.einsum("kj,cbj->cbk", weights, lin["magnitudes"] ** 2)
    np.testing.assert_allclose(mel["magnitudes"] ** 2, power, rtol=1e-9, atol=1e-12 * power.max())


REFUSALS = [
    (["--levels"], "out.png", "--levels is for arrays"),
    (["--mels", "40"], "out.png", "--mels is for arrays"),
    (["--frequency-scale", "bark"], "out.npz", "--frequency-scale bark is for pictures"),
    (["--mels", "0"], "out.npz", "--mels takes a whole number from 1 to 1024"),
    (["--mel-formula", "x"], "out.npz", "--mel-formula takes slaney or htk"),
    ([], "stereo.csv", "a .csv holds one channel"),
    (["--hop", "1", "--points", "4096"], "big.csv", "too large for text"),
]


@pytest.mark.parametrize("options,out,message", REFUSALS, ids=[r[2] for r in REFUSALS])
def test_refusals(tmp, options, out, message):
    data, rate = sound(seconds=3, channels=2)
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    if out == "big.csv":
        options = options + ["--channel", "1"]
    result = run(*options, path, tmp / out, check=False)
    assert result.returncode == 1
    assert message in result.stderr.decode()
    assert not (tmp / out).exists()


def test_arrays_need_a_file_not_a_pipe(tmp):
    data, rate = sound()
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="PCM_16")
    fifo = tmp / "out.npz"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.DEVNULL)
    result = run(path, fifo, check=False)
    reader.wait(timeout=10)
    assert result.returncode == 1 and b"written to a file, not to a pipe" in result.stderr
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def test_zip64_past_4_gib(tmp):
    """A member past 4 GiB and one that starts past it, read by zipfile."""
    probe = os.environ.get("WAVSPEC_ZIP64_ARCHIVE")
    if not probe:
        pytest.skip("WAVSPEC_ZIP64_ARCHIVE is not set")
    path = tmp / "big.zip"
    try:
        subprocess.run([probe, str(path)], check=True)
        with zipfile.ZipFile(path) as archive:
            zeros, after = archive.infolist()
            assert zeros.file_size == 5 << 30 and zeros.compress_type == zipfile.ZIP_STORED
            assert after.header_offset > 1 << 32
            with archive.open("after.npy") as f:
                np.testing.assert_array_equal(np.load(f, allow_pickle=False), [1.5, -2.25])
    finally:
        path.unlink(missing_ok=True)


def test_non_finite_samples(tmp):
    """A NaN sample makes the blocks that hold it infinite (as the picture
    draws them), once warned of; their levels stand at the top of the scale."""
    data, rate = sound(seconds=0.5)
    data = data.astype(np.float32)
    data[4800, 0] = np.nan
    path = tmp / "in.wav"
    sf.write(path, data, rate, subtype="FLOAT")
    result = run("--points", "256", "--hop", "256", path, tmp / "m.npz")
    assert result.stderr.decode().count("NaN or infinite") == 1
    assert "the first at 0:00.3" in result.stderr.decode()
    run("--points", "256", "--hop", "256", "--levels", "--top", "-10", path, tmp / "l.npz")
    m, l = load(tmp / "m.npz")["magnitudes"][0], load(tmp / "l.npz")["levels"][0]
    bad = ~np.isfinite(m).all(axis=1)
    assert list(np.flatnonzero(bad)) == [4800 // 256]  # blocks of 256 from sample 0
    assert (m[bad] == np.inf).all()
    assert (l[bad] == -10).all()
