"""wavspec: short-time magnitude spectra of audio files and arrays.

The same analysis as the picture program wavspec-plot, on every core and
exactly: the same bits on every machine, build and number of threads.

    >>> import wavspec
    >>> s = wavspec.spectrogram("speech.wav", points=1024, hop=256)
    >>> s.magnitudes.shape          # channels × blocks × bins
    >>> s.levels()                  # dBFS

Functions: spectrogram, read_records. See help(wavspec.spectrogram).
"""
from __future__ import annotations

import os
import warnings
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _wavspec

__all__ = ["spectrogram", "read_records", "Spectrogram", "SCALES"]

# The frequency scales spectrogram() takes: the transform's bins, or mel
# bands through a triangular filterbank (as wavspec-plot's --mels).
SCALES = ("linear", "mel")
MEL_FORMULAS = ("slaney", "htk")


def _rescale(s: "Spectrogram", scale: str, mels: int, mel_formula: str, mel_norm: bool) -> "Spectrogram":
    """The spectrogram on the frequency scale asked for. "linear" is the
    transform's own bins, as computed; "mel" replaces `magnitudes`
    (channels × blocks × bands) and `frequencies` (the bands' centres),
    keeps the filterbank in `mel_weights` (bands × bins) and sets `scale`."""
    if scale == "linear":
        return s
    bands, weights, centres = _wavspec.mel_bands(s.magnitudes, s.rate, s.points, mels, 0.0, s.rate / 2,
                                                 mel_formula, bool(mel_norm))
    empty = int(np.count_nonzero(~weights.any(axis=1)))
    if empty:
        warnings.warn(f"{empty} of the {mels} mel bands hold no bin at N = {s.points} (narrower than a bin's "
                      f"{round(s.rate / s.points)} Hz): they are zeros; fewer mels= or more points= fill them",
                      RuntimeWarning, stacklevel=3)
    s.magnitudes = bands
    s.frequencies = centres
    s.mel_weights = weights
    s.scale = "mel"
    return s


class Spectrogram:
    """Short-time magnitude spectra of one source, and the analysis that made them.

    Attributes
    ----------
    magnitudes : numpy.ndarray
        float64, channels × blocks × bins. Bin k of block b of channel c is
        the magnitude |X_b(k)| of the windowed block's discrete Fourier
        transform, in full-scale units: samples run from -1 to 1 (integer
        samples are divided by their full scale, 2**15 for 16-bit). A
        full-scale sine at a bin's centre reads `gain`.
    times : numpy.ndarray
        float64, each block's centre in seconds from the source's start.
    frequencies : numpy.ndarray
        float64, each bin's frequency in Hz: k × rate / points, k = 0 ...
        points/2 - 1 (the Nyquist bin is not kept, as in wavspec's records).
    rate : float
        The sample rate in Hz.
    points : int
        N, the block length.
    hop : int
        Samples from one block's start to the next.
    window : str
        The window's name as given ("blackman", "kaiser:8", ...).
    gain : float
        The window's coherent gain (the sum of its weights over N): what a
        full-scale sine at a bin centre reads; 0 dBFS in levels().
    unit : str
        "full scale": magnitudes are in full-scale units (see magnitudes), as
        the unit member of wavspec-plot's .npz.
    part : tuple[int, int]
        The part analysed, [start, end) in samples.
    channels : tuple[int, ...]
        The 1-based channel of each row of magnitudes.
    first_block : int
        Block b starts at sample (first_block + b) × hop (negative: before
        the source's start, where samples count as 0).
    scale : str
        The frequency scale: "linear" (bins) or "mel" (bands).
    mel_weights : numpy.ndarray or None
        For "mel", the filterbank: bands × bins, row k the weights of band k.
    """

    def __init__(self, result: dict, window: str, scale: str) -> None:
        self.magnitudes: np.ndarray = result["magnitudes"]
        self.rate: float = float(result["rate"])
        self.points: int = int(result["points"])
        self.hop: int = int(result["hop"])
        self.window: str = window
        self.window_title: str = result["window_title"]
        self.gain: float = float(result["gain"])
        self.unit: str = "full scale"
        self.part: Tuple[int, int] = tuple(result["part"])  # type: ignore[assignment]
        self.channels: Tuple[int, ...] = tuple(result["channels"])
        self.first_block: int = int(result["first_block"])
        self.scale: str = scale
        self.mel_weights: Optional[np.ndarray] = None
        blocks = self.magnitudes.shape[1]
        starts = (self.first_block + np.arange(blocks, dtype=np.float64)) * self.hop
        self.times: np.ndarray = (starts + self.points / 2) / self.rate
        self.frequencies: np.ndarray = np.arange(self.points // 2, dtype=np.float64) * (self.rate / self.points)

    def levels(self, top: float = 0.0, range: Optional[float] = None) -> np.ndarray:
        """The magnitudes as levels in dBFS, as the picture colours them.

        20 log10(magnitude / gain): a full-scale sine at a bin centre is
        0 dBFS; a magnitude of 0 is -inf. Levels above `top` dB are set to
        `top`; with `range`, levels below top - range are set to
        top - range (the ends of the picture's colour scale, --top and
        --range). Returns a new float64 array, channels × blocks × bins.
        """
        top = float(top)
        if not np.isfinite(top):
            raise ValueError(f"top= takes a level in dB, not '{top}'")
        with np.errstate(divide="ignore"):
            db = 20 * np.log10(self.magnitudes / self.gain)
        db[~(self.magnitudes > 0)] = -np.inf
        low = -np.inf
        if range is not None:
            range = float(range)
            if not range > 0 or not np.isfinite(range):
                raise ValueError(f"range= takes a number of dB above 0, not '{range}'")
            low = top - range
        return np.clip(db, low, top, out=db)

    def __repr__(self) -> str:
        c, b, k = self.magnitudes.shape
        return (f"<wavspec.Spectrogram {c} channel(s) × {b} blocks × {k} bins, {self.rate:g} Hz, "
                f"N = {self.points}, hop {self.hop}, {self.window_title}>")


def _text(name: str, value: object) -> str:
    """A number or text as the command line would spell it."""
    if isinstance(value, bool):
        raise TypeError(f"{name}= takes a number, not a bool")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    if isinstance(value, str):
        return value
    raise TypeError(f"{name}= takes a number or a string, not {type(value).__name__}")


def _path(path: Union[str, bytes, "os.PathLike[str]"]) -> bytes:
    """A path as the file system's bytes (any name, UTF-8 or not)."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"{os.fsdecode(path)!r}: a path with a NUL byte names no file")
    return encoded


def spectrogram(
    source: Union[str, "os.PathLike[str]", np.ndarray],
    *,
    points: int = 1024,
    hop: Optional[int] = None,
    window: str = "blackman",
    start: Union[float, str, None] = None,
    end: Union[float, str, None] = None,
    channels: Union[int, Sequence[int], None] = None,
    scale: str = "linear",
    rate: Optional[float] = None,
    threads: Optional[int] = None,
    mels: int = 128,
    mel_formula: str = "slaney",
    mel_norm: bool = True,
) -> Spectrogram:
    """Short-time magnitude spectra of an audio file or an array of samples.

    Parameters
    ----------
    source : str, os.PathLike or numpy.ndarray
        A path to an audio file of any format libsndfile reads (WAV of any
        sample format, FLAC, AIFF, Ogg/Vorbis, ...), read a piece at a time,
        never whole (a pipe or FIFO is read to its end, its blocks gathered
        as they come). Or a numpy array of samples, with `rate`: 1-D for mono,
        2-D as channels × samples (soundfile's samples × channels: pass
        `data.T`; any strides, no copy is made). Sample types and their
        full scale: float32/float64 (-1 to 1), int16 (32768), int32 (2**31),
        int8 (128) and uint8 (128 around 128, as 8-bit WAV). An int16 array
        holding a 16-bit file's samples gives that file's magnitudes bit for
        bit.
    points : int
        N, the block length: a power of two from 2 to 65536 (wavspec-plot's
        --points). Each block gives N/2 bins.
    hop : int, optional
        Samples from one block's start to the next, 1 to N (--hop); by
        default N/4.
    window : str
        blackman (default), hann, hamming, rectangular, kaiser[:BETA] (BETA
        0 to 100, default 9) or flattop (--window). Each is periodic over N.
    start, end : float or str, optional
        The part to analyse, in seconds (12.5) or as "m:ss(.s)" /
        "h:mm:ss(.s)" (--start, --end); by default the whole source. Every
        block whose span (the hop around its centre) reaches into the part
        is computed, so the first blocks reach before `start` into the
        samples there (zeros before the source's start).
    channels : int or sequence of int, optional
        1-based channels to analyse, one row of `magnitudes` each (--channel
        takes one); by default every channel.
    scale : str
        The frequency scale: "linear" (the bins of the transform) or "mel":
        `mels` triangular bands evenly spaced in mels from 0 Hz to half the
        rate, each band sqrt(sum_k w[k] |X_k|^2) (power through the
        filterbank, kept as a magnitude: its square is the mel power
        spectrogram), the same bits as wavspec-plot's `--mels K`.
    rate : float, optional
        The sample rate in Hz of an array source (required for arrays;
        a file knows its own).
    threads : int, optional
        At most this many threads (by default every core this process may
        use). The result is the same bits for any number.
    mels : int
        The number of mel bands for scale="mel" (--mels), 1 to 1024.
    mel_formula : str
        "slaney" (linear below 1 kHz, logarithmic above; the default) or
        "htk" (2595 log10(1 + f/700)) (--mel-formula).
    mel_norm : bool
        Slaney's area normalisation, each band times 2 / its width in Hz
        (--mel-norm slaney; False is --mel-norm none).

    Returns
    -------
    Spectrogram
        `.magnitudes` (float64, channels × blocks × bins, full-scale units),
        `.times` (block centres, s), `.frequencies` (Hz), `.rate`,
        `.levels(top=0)` in dBFS, and the analysis: `.points`, `.hop`,
        `.window`, `.gain`, `.unit`, `.part`, `.channels`.

    Raises
    ------
    ValueError
        A bad option or array (with wavspec-plot's own sentence: "--hop
        takes a whole number from 1 to N = 1024, not '2000'"), NaN or
        infinite samples in an array, a part outside the source.
    OSError
        A file that is missing, unreadable or not audio.
    MemoryError
        A result larger than this machine's memory.
    TypeError
        An option of the wrong type.

    Warnings
    --------
    RuntimeWarning for what wavspec-plot warns of: a file that ends before
    its header says, `end` past the end, NaN or infinite samples in a file
    (their blocks' magnitudes come out infinite).

    The computation runs without the GIL: other Python threads go on.
    """
    if scale not in SCALES:
        raise ValueError(f"scale= takes {' or '.join(SCALES)}, not {scale!r}")
    if isinstance(mels, bool) or not isinstance(mels, (int, np.integer)):
        raise TypeError(f"mels= takes a whole number, not {type(mels).__name__}")
    if mel_formula not in MEL_FORMULAS:
        raise ValueError(f"mel_formula= takes {' or '.join(MEL_FORMULAS)}, not {mel_formula!r}")
    if not isinstance(window, str):
        raise TypeError(f"window= takes a name, not {type(window).__name__}")
    args = dict(
        points=_text("points", points),
        hop=None if hop is None else _text("hop", hop),
        window=window,
        start=None if start is None else _text("start", start),
        end=None if end is None else _text("end", end),
        channels=[],
        threads=None,
    )
    if channels is not None:
        picked = [channels] if isinstance(channels, (int, np.integer, str)) else list(channels)
        if not picked:
            raise ValueError("channels= takes a channel (1-based) or a list of them, not an empty list")
        args["channels"] = [_text("channels", c) for c in picked]
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
            raise TypeError(f"threads= takes a whole number, not {type(threads).__name__}")
        args["threads"] = int(threads)
    if isinstance(source, np.ndarray):
        if rate is None:
            raise ValueError("array: an array of samples needs rate= (its sample rate in Hz)")
        if isinstance(rate, bool) or not isinstance(rate, (int, float, np.integer, np.floating)):
            raise TypeError(f"rate= takes a number, not {type(rate).__name__}")
        result = _wavspec.analyse_array(source, float(rate), **args)
    elif isinstance(source, (str, bytes, os.PathLike)):
        if rate is not None:
            raise ValueError(f"{os.fsdecode(source)}: rate= is for arrays: an audio file knows its rate")
        result = _wavspec.analyse_file(_path(source), **args)
    else:
        raise TypeError(f"source takes a path or a numpy array, not {type(source).__name__}")
    for message in result["warnings"]:
        warnings.warn(message, RuntimeWarning, stacklevel=2)
    return _rescale(Spectrogram(result, window, "linear"), scale, int(mels), mel_formula, mel_norm)


def read_records(path: Union[str, "os.PathLike[str]"], points: int) -> np.ndarray:
    """The records of a file that the wavspec program wrote, as blocks × N/2.

    wavspec writes, for each block of N = `points` samples, N/2 magnitudes
    as little-endian IEEE 754 doubles (bins 0 ... N/2 - 1), one block after
    another. For a mono 16-bit WAV file, these are the magnitudes of
    spectrogram(path, points=N, hop=N) times 32768, bit for bit.

    Raises ValueError when `points` is not a power of two from 2 to 4096 or
    the file's size is not a whole number of records, OSError when it cannot
    be read or holds a negative value. NaN and infinite values come back as
    infinity.
    """
    return _wavspec.read_records(_path(path), _text("points", points))
