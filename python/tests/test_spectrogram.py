"""wavspec.spectrogram and wavspec.read_records: the same bits as the
programs, as each other's sources, and as scipy to rounding; refusals in
the programs' words."""
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import wavspec
from conftest import RATE, tone_and_noise


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


# --- against wavspec's record files -----------------------------------------

@pytest.mark.parametrize("name, full_scale", [("pcm16.wav", 32768), ("pcm8.wav", 128)])
@pytest.mark.parametrize("points", [16, 1024, 4096])
def test_records_are_the_magnitudes_times_full_scale(sound_files, wavspec_exe, tmp_path, name, full_scale, points):
    path = sound_files[name]
    records_path = tmp_path / "out.spectrum"
    subprocess.run([wavspec_exe, str(path), str(records_path), str(points)], check=True, capture_output=True)
    records = wavspec.read_records(records_path, points)
    s = wavspec.spectrogram(path, points=points, hop=points)
    assert s.first_block == 0 and records.shape[1] == points // 2
    # wavspec drops the last partial block; every full one is the same bits.
    assert 0 < len(records) <= s.magnitudes.shape[1]
    assert same_bits(s.magnitudes[0, : len(records)] * full_scale, records)


def test_read_records_refusals(tmp_path):
    odd = tmp_path / "odd.spectrum"
    odd.write_bytes(b"\0" * (8 * 512 + 8))
    for path, points, error, fragment in [
        (odd, 1024, ValueError, "not a whole number of 512-value records"),
        (odd, 1000, ValueError, "POINTS must be a power of two from 2 to 4096, not '1000'"),
        (odd, 8192, ValueError, "POINTS must be a power of two"),
        (tmp_path / "missing", 1024, OSError, "No such file or directory"),
        (tmp_path, 1024, OSError, "not a regular file"),
    ]:
        with pytest.raises(error, match=fragment):
            wavspec.read_records(path, points)


def test_read_records_shape_and_values(tmp_path):
    values = np.arange(3 * 8, dtype="<f8").reshape(3, 8) / 7
    path = tmp_path / "three.spectrum"
    values.tofile(path)
    assert same_bits(wavspec.read_records(str(path), 16), values.astype(np.float64))


# --- a file and its samples as an array ---------------------------------------

# How soundfile reads each file so that the array holds what the file's
# reader sees: integer PCM as libsndfile's integers, floats as stored.
ARRAY_FORMS = [
    ("pcm8.wav", "int16"),
    ("pcm16.wav", "int16"),
    ("pcm24.wav", "int32"),
    ("pcm32.wav", "int32"),
    ("float.wav", "float32"),
    ("double.wav", "float64"),
    ("pcm16.flac", "int16"),
    ("stereo16.wav", "int16"),
]


@pytest.mark.parametrize("name, dtype", ARRAY_FORMS)
@pytest.mark.parametrize("options", [dict(), dict(points=256, hop=100, window="hann"), dict(points=64, hop=1,
                                                                                              start=0.5, end=0.6)])
def test_path_and_array_give_the_same_bits(sound_files, name, dtype, options):
    sf = pytest.importorskip("soundfile")
    data, rate = sf.read(str(sound_files[name]), dtype=dtype, always_2d=True)
    from_file = wavspec.spectrogram(sound_files[name], **options)
    from_array = wavspec.spectrogram(data.T, rate=rate, **options)  # a strided view, channels × samples
    assert same_bits(from_file.magnitudes, from_array.magnitudes)
    assert same_bits(from_file.times, from_array.times)
    assert (from_file.part, from_file.channels, from_file.gain) == (from_array.part, from_array.channels,
                                                                     from_array.gain)


def test_eight_bit_bytes_as_uint8_and_int8(sound_files):
    sf = pytest.importorskip("soundfile")
    words, _ = sf.read(str(sound_files["pcm8.wav"]), dtype="int16")
    signed = (words // 256).astype(np.int8)
    unsigned = (signed.astype(np.int16) + 128).astype(np.uint8)
    expected = wavspec.spectrogram(sound_files["pcm8.wav"]).magnitudes
    assert same_bits(wavspec.spectrogram(signed, rate=RATE).magnitudes, expected)
    assert same_bits(wavspec.spectrogram(unsigned, rate=RATE).magnitudes, expected)


@pytest.mark.parametrize("view", [lambda x: x[::3], lambda x: x[::-1], lambda x: np.asfortranarray(
    np.stack([x, -x]))[1], lambda x: x.astype(">f8").astype("=f8")])
def test_any_strides(view):
    x = tone_and_noise(9000)[0]
    v = view(x)
    assert same_bits(wavspec.spectrogram(v, rate=RATE).magnitudes,
                     wavspec.spectrogram(np.ascontiguousarray(v), rate=RATE).magnitudes)


# --- against scipy.signal.stft ---------------------------------------------------

SCIPY_WINDOWS = {"blackman": "blackman", "hann": "hann", "hamming": "hamming", "rectangular": "boxcar",
                 "flattop": "flattop", "kaiser": ("kaiser", 9.0), "kaiser:3.5": ("kaiser", 3.5)}


def scipy_magnitudes(x, points, hop, window):
    """scipy's one-sided STFT of the blocks that start at sample 0, hop, ...
    scaled as wavspec's: |Z| × 2 × gain, gain = sum(w) / N (scipy divides by
    sum(w); wavspec's magnitude of a full-scale sine at a bin centre is gain)."""
    signal = pytest.importorskip("scipy.signal")
    w = signal.get_window(SCIPY_WINDOWS[window], points)  # periodic, as wavspec's
    _, _, z = signal.stft(x, window=w, nperseg=points, noverlap=points - hop, boundary=None, padded=False,
                          detrend=False, return_onesided=True, scaling="spectrum")
    return np.abs(z[..., : points // 2, :]).swapaxes(-1, -2) * 2 * (w.sum() / points)


@pytest.mark.parametrize("name", ["pcm16.wav", "pcm24.wav", "float.wav", "pcm16.flac", "stereo16.wav"])
@pytest.mark.parametrize("points, hop, window", [(1024, 256, "blackman"), (512, 512, "hann"), (256, 100, "hamming"),
                                                 (128, 1, "rectangular"), (2048, 300, "flattop"),
                                                 (64, 48, "kaiser"), (1024, 1000, "kaiser:3.5")])
def test_against_scipy(sound_files, name, points, hop, window):
    sf = pytest.importorskip("soundfile")
    x, _ = sf.read(str(sound_files[name]), dtype="float64", always_2d=True)
    s = wavspec.spectrogram(sound_files[name], points=points, hop=hop, window=window)
    expected = scipy_magnitudes(x.T, points, hop, window)
    # Block b starts at (first_block + b) hop: those from sample 0 on, within the file.
    ours = s.magnitudes[:, -s.first_block : -s.first_block + expected.shape[1]]
    assert ours.shape == expected.shape
    scale = np.abs(expected).max(axis=-1, keepdims=True)
    assert np.all(np.abs(ours - expected) <= 1e-12 * scale)
    assert s.gain == pytest.approx(scipy_gain(window, points), rel=1e-15)


def scipy_gain(window, points):
    signal = pytest.importorskip("scipy.signal")
    return signal.get_window(SCIPY_WINDOWS[window], points).sum() / points


# --- the analysis facts ------------------------------------------------------------

def test_times_frequencies_and_levels():
    rate, points = 8000, 256
    k = 20
    t = np.arange(4 * rate) / rate
    x = np.sin(2 * np.pi * k * rate / points * t)  # full scale, at bin k's centre
    x[rate * 2] += 5  # a click at 2 s
    s = wavspec.spectrogram(x, rate=rate, points=points, hop=32, window="hann")
    assert s.frequencies[k] == k * rate / points and len(s.frequencies) == points // 2
    assert np.allclose(np.diff(s.times), 32 / rate)
    # The block centred on the click holds it most strongly.
    loudest = s.magnitudes[0, :, 100:].sum(axis=1).argmax()
    assert abs(s.times[loudest] - 2.0) <= 32 / rate
    levels = s.levels()
    steady = levels[0, 10, k]
    assert steady == pytest.approx(0, abs=1e-9) and s.gain == pytest.approx(0.5)
    assert levels.max() == 0  # clipped at top
    clipped = s.levels(top=-10, range=30)
    assert clipped.max() == -10 and clipped.min() == -40
    silent = wavspec.spectrogram(np.zeros(1000), rate=rate, points=points)
    assert np.all(silent.levels() == -np.inf)


def test_parts_are_slices_of_the_whole(sound_files):
    whole = wavspec.spectrogram(sound_files["stereo16.wav"], points=512, hop=128)
    for start, end in [(0.25, 1.0), ("0:00.5", "0:01.2"), (None, 0.01), (1.8, None)]:
        part = wavspec.spectrogram(sound_files["stereo16.wav"], points=512, hop=128, start=start, end=end)
        first = part.first_block - whole.first_block
        assert same_bits(part.magnitudes, whole.magnitudes[:, first : first + part.magnitudes.shape[1]])
        assert same_bits(part.times, whole.times[first : first + part.magnitudes.shape[1]])
        # Every block whose span (the hop around its centre) reaches into
        # the part, and no other.
        lo, hi = np.array(part.part) / RATE
        half = 64 / RATE
        assert part.times[0] - half <= lo < part.times[0] + half
        assert part.times[-1] - half < hi <= part.times[-1] + half
    swapped = wavspec.spectrogram(sound_files["stereo16.wav"], points=512, hop=128, channels=[2, 1])
    assert swapped.channels == (2, 1) and same_bits(swapped.magnitudes, whole.magnitudes[::-1])
    right = wavspec.spectrogram(sound_files["stereo16.wav"], points=512, hop=128, channels=2)
    assert same_bits(right.magnitudes, whole.magnitudes[1:])


def test_a_pipe_is_read_to_its_end(sound_files, tmp_path):
    import os
    fifo = tmp_path / "pipe.wav"
    os.mkfifo(fifo)
    for name in ["pcm16.wav", "stereo16.wav", "float.wav"]:
        data = sound_files[name].read_bytes()
        writer = threading.Thread(target=lambda: fifo.write_bytes(data))
        writer.start()
        streamed = wavspec.spectrogram(fifo, points=256, hop=100, channels=[1])
        writer.join()
        whole = wavspec.spectrogram(sound_files[name], points=256, hop=100, channels=[1])
        assert same_bits(streamed.magnitudes, whole.magnitudes) and streamed.part == whole.part


def test_any_file_name(sound_files, tmp_path):
    odd = tmp_path / os.fsdecode(b"take \xff\x01.wav")
    odd.write_bytes(sound_files["pcm16.wav"].read_bytes())
    expected = wavspec.spectrogram(sound_files["pcm16.wav"]).magnitudes
    for name in (odd, str(odd), os.fsencode(odd)):
        assert same_bits(wavspec.spectrogram(name).magnitudes, expected)
    with pytest.raises(ValueError, match="take \ufffd.*--start 0:09.0 is at or past the end"):
        wavspec.spectrogram(odd, start=9)


def test_end_past_the_end_warns(sound_files):
    with pytest.warns(RuntimeWarning, match="reaches past the end of the input"):
        s = wavspec.spectrogram(sound_files["pcm16.wav"], end=100)
    assert s.part == (0, 20000)


def test_the_same_bits_on_any_number_of_threads(sound_files):
    runs = [wavspec.spectrogram(sound_files[name], points=256, hop=16, threads=t).magnitudes
            for name in ["pcm16.wav", "pcm16.flac"] for t in (1, 3, None)]
    x = tone_and_noise(200000)[0]
    runs_array = [wavspec.spectrogram(x, rate=RATE, points=128, hop=7, threads=t).magnitudes for t in (1, 5, None)]
    assert all(same_bits(runs[0], r) for r in runs[:3]) and all(same_bits(runs[3], r) for r in runs[3:])
    assert all(same_bits(runs_array[0], r) for r in runs_array)


def test_the_gil_is_released_while_computing(sound_files, tmp_path):
    # A computation as long as a slow writer (another process) makes it:
    # this thread goes on meanwhile.
    fifo = tmp_path / "slow.wav"
    os.mkfifo(fifo)
    writer = ("import sys, time\n"
              "data = open(sys.argv[2], 'rb').read()\n"
              "step = len(data) // 12 + 1\n"
              "with open(sys.argv[1], 'wb') as f:\n"
              "    for i in range(0, len(data), step):\n"
              "        f.write(data[i : i + step]); f.flush(); time.sleep(0.05)\n")
    done = threading.Event()
    results, took = [], []

    def compute():
        started = time.perf_counter()
        results.append(wavspec.spectrogram(fifo, points=256, hop=64).magnitudes)
        took.append(time.perf_counter() - started)
        done.set()

    process = subprocess.Popen([sys.executable, "-c", writer, str(fifo), str(sound_files["pcm16.wav"])])
    threads = [threading.Thread(target=compute, daemon=True)]
    for t in threads:
        t.start()
    beats = [time.perf_counter()]
    while not done.wait(0.001) and beats[-1] - beats[0] < 30:
        beats.append(time.perf_counter())
    process.wait(timeout=30)
    assert done.is_set()
    assert same_bits(results[0], wavspec.spectrogram(sound_files["pcm16.wav"], points=256, hop=64).magnitudes)
    assert took[0] > 0.4 and max(np.diff(beats)) < took[0] / 4


def test_calls_from_several_python_threads_at_once(sound_files):
    names = ["pcm16.wav", "pcm24.wav", "pcm16.flac", "stereo16.wav"] * 2
    expected = {n: wavspec.spectrogram(sound_files[n], points=128, hop=32).magnitudes for n in names}
    got = {}

    def run(i, name):
        got[i] = wavspec.spectrogram(sound_files[name], points=128, hop=32, threads=2).magnitudes

    workers = [threading.Thread(target=run, args=(i, n)) for i, n in enumerate(names)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert all(same_bits(got[i], expected[n]) for i, n in enumerate(names))


# --- refusals ------------------------------------------------------------------------

def bad_inputs(tmp_path, sound_files):
    text = tmp_path / "notes.txt"
    text.write_text("not a sound\n" * 100)
    x = np.zeros(1000)
    wav = sound_files["pcm16.wav"]
    long_wav = tmp_path / "long.wav"
    pytest.importorskip("soundfile").write(str(long_wav), np.zeros(1 << 20, dtype=np.int16), RATE)
    return [
        # (source, options, exception, fragment of its message)
        (tmp_path / "missing.wav", {}, OSError, "cannot read .*missing.wav: No such file or directory"),
        (text, {}, OSError, "cannot read .*notes.txt"),
        (tmp_path, {}, OSError, "it is a directory"),
        (np.array(1.0), dict(rate=8000), ValueError, "1 dimension .* or 2 .*, not 0"),
        (np.zeros((2, 3, 4)), dict(rate=8000), ValueError, "not 3"),
        (np.array([0.0, np.nan, 1.0, np.nan]), dict(rate=8000), ValueError,
         "2 samples NaN or infinite, the first at sample 1 of channel 1"),
        (np.array([[0.0, 0.0], [np.inf, 0.0]], dtype=np.float32), dict(rate=8000), ValueError, "channel 2"),
        (x, {}, ValueError, "needs rate="),
        (x, dict(rate=0), ValueError, "rate= takes a sample rate in Hz above 0"),
        (x, dict(rate=-44100), ValueError, "rate= takes"),
        (x, dict(rate=float("nan")), ValueError, "rate= takes"),
        (x, dict(rate=True), TypeError, "rate="),
        (wav, dict(rate=8000), ValueError, "rate= is for arrays"),
        (np.zeros(0), dict(rate=8000), ValueError, "array: no samples"),
        (np.zeros((3000, 2)), dict(rate=8000), ValueError, "pass array.T"),
        (np.zeros(10, dtype=np.int64), dict(rate=8000), ValueError, "int8, uint8, int16, int32, float32 or float64"),
        (np.zeros(10, dtype=np.complex128), dict(rate=8000), ValueError, "not complex128"),
        (np.array(["a", "b"], dtype=object), dict(rate=8000), ValueError, "not object"),
        (np.zeros(10, dtype=">i2"), dict(rate=8000), ValueError, "byte order"),
        (wav, dict(points=1000), ValueError, "--points takes a power of two from 2 to 65536, not '1000'"),
        (wav, dict(points=2.5), ValueError, "--points takes a power of two"),
        (wav, dict(points=1 << 17), ValueError, "--points takes"),
        (wav, dict(hop=0), ValueError, "--hop takes a whole number from 1 to 65536, not '0'"),
        (wav, dict(hop=2000), ValueError, "--hop takes a whole number from 1 to N = 1024, not '2000'"),
        (wav, dict(window="hanning"), ValueError, "--window takes blackman, hann"),
        (wav, dict(window="kaiser:200"), ValueError, "--window takes"),
        (wav, dict(start=-1), ValueError, "--start takes a time"),
        (wav, dict(start=float("inf")), ValueError, "--start takes a time"),
        (wav, dict(start=10), ValueError, "--start 0:10.0 is at or past the end of the input \\(0:02.5\\)"),
        (wav, dict(start=1, end=0.5), ValueError, "is not after --start"),
        (wav, dict(start="1:2:3:4"), ValueError, "--start takes a time"),
        (wav, dict(channels=3), ValueError, "--channel 3, but the file has 1 channel"),
        (wav, dict(channels=[1, 0]), ValueError, "--channel takes a whole number from 1 to 1024, not '0'"),
        (wav, dict(channels=[]), ValueError, "channels="),
        (wav, dict(scale="bark"), ValueError, "scale= takes linear or mel, not 'bark'"),
        (wav, dict(threads=0), ValueError, "threads= takes"),
        (wav, dict(threads="4"), TypeError, "threads="),
        (wav, dict(window=3), TypeError, "window="),
        (12, {}, TypeError, "source takes a path or a numpy array"),
        (str(wav) + "\0.txt", {}, ValueError, "NUL byte"),
        # More than this machine's memory: refused before it is asked for.
        (np.zeros(1 << 20, dtype=np.int8), dict(rate=8000, points=65536, hop=1), MemoryError, "more than this"),
        (long_wav, dict(points=65536, hop=1), MemoryError, "more than this machine's"),
    ]


def test_bad_inputs_raise_clear_exceptions(tmp_path, sound_files):
    for source, options, error, fragment in bad_inputs(tmp_path, sound_files):
        with pytest.raises(error, match=fragment):
            wavspec.spectrogram(source, **options)


def test_help_reads_as_a_manual():
    doc = wavspec.spectrogram.__doc__
    for word in ["points", "hop", "window", "start", "channels", "threads", "rate", "Returns", "Raises", "dBFS"]:
        assert word in doc
