import os
from typing import Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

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

Channels = Union[None, int, str, Iterable[int]]
Job = Union[Tuple[Union[str, os.PathLike], Union[str, os.PathLike]],
            Tuple[Union[str, os.PathLike], Union[str, os.PathLike], Dict[str, Any]],
            Dict[str, Any]]
Position = Optional[int]

class TransposeResult:
    src: str
    dst: str
    status: int
    errors: List[Tuple[Position, str]]
    warnings: List[Tuple[Position, str]]
    messages: List[Tuple[str, str, str]]
    @property
    def ok(self) -> bool: ...
    def __init__(self, src: str, dst: str, status: int, errors: Iterable[Tuple[Position, str]] = ...,
                 warnings: Iterable[Tuple[Position, str]] = ..., messages: Iterable[Tuple[str, str, str]] = ...) -> None: ...

def transpose(src: Union[str, os.PathLike], dst: Union[str, os.PathLike], note: int = ..., velocity: int = ...,
              volume: int = ..., channels: Channels = ..., strict: bool = ...) -> TransposeResult: ...
def transpose_many(jobs: Iterable[Job], workers: Optional[int] = ...,
                   progress: Optional[Callable[[int], Any]] = ...) -> List[TransposeResult]: ...
def shift_jobs(directory: Union[str, os.PathLike], outdir: Union[str, os.PathLike], shifts: Iterable[int] = ...,
               **options: Any) -> List[Tuple[str, str, Dict[str, Any]]]: ...
