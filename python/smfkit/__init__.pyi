import os
from typing import Iterator, List, NamedTuple, Optional, Tuple, Union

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

class Event(NamedTuple):
    tick: int
    ms: float
    track: int
    status: int
    channel: int
    data1: int
    data2: int
    data: bytes

def read(src: Source, merged: bool = ..., strict: bool = ...) -> Events: ...
def notes(src: Source, merged: bool = ..., strict: bool = ..., unmatched: str = ...) -> np.ndarray: ...
def iter_chunks(src: Source, merged: bool = ..., strict: bool = ..., size: int = ...) -> Iterator[Events]: ...
def iter_events(src: Source, merged: bool = ..., strict: bool = ...) -> Iterator[Event]: ...
