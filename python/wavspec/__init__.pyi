import os
from typing import Optional, Sequence, Tuple, Union

import numpy as np

SCALES: Tuple[str, ...]

class Spectrogram:
    magnitudes: np.ndarray
    times: np.ndarray
    frequencies: np.ndarray
    rate: float
    points: int
    hop: int
    window: str
    window_title: str
    gain: float
    unit: str
    part: Tuple[int, int]
    channels: Tuple[int, ...]
    first_block: int
    scale: str
    mel_weights: Optional[np.ndarray]
    def levels(self, top: float = ..., range: Optional[float] = ...) -> np.ndarray: ...

def spectrogram(
    source: Union[str, os.PathLike[str], np.ndarray],
    *,
    points: int = ...,
    hop: Optional[int] = ...,
    window: str = ...,
    start: Union[float, str, None] = ...,
    end: Union[float, str, None] = ...,
    channels: Union[int, Sequence[int], None] = ...,
    scale: str = ...,
    rate: Optional[float] = ...,
    threads: Optional[int] = ...,
    mels: int = ...,
    mel_formula: str = ...,
    mel_norm: bool = ...,
) -> Spectrogram: ...

def read_records(path: Union[str, os.PathLike[str]], points: int) -> np.ndarray: ...
