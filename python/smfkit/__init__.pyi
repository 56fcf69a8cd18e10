import os
from typing import Iterator, List, Optional, Tuple, Union

import numpy as np

Source = Union[str, os.PathLike, bytes, bytearray, memoryview]
Report = Tuple[int, str]

library_version: str
EVENT_DTYPE: np.dtype
NOTE_DTYPE: np.dtype

class MidiError(Exception):
    message: str
    position: int
    path: Optional[str]
    def __init__(self, message: str, position: int = ..., path: Optional[str] = ...) -> None: ...

class Events(np.ndarray):
    payload: bytes
    header: Optional[Tuple[int, int, int]]
    errors: List[Report]
    warnings: List[Report]
    dropped_warnings: int
    def data(self, i: int) -> bytes: ...

def read(src: Source, merged: bool = ..., strict: bool = ...) -> Events: ...
def notes(src: Source, merged: bool = ..., strict: bool = ..., unmatched: str = ...) -> np.ndarray: ...
