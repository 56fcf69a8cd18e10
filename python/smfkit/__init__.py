"""smfkit: Standard MIDI Files read and transposed by a small, exact C++ library.

Reading (every function takes a path, str or os.PathLike, or the file's
bytes as bytes, bytearray or memoryview):

    read(src, merged=False)        every event as a numpy structured array
    notes(src)                     paired notes as a numpy structured array
    iter_events(src, merged=False) the events one by one, in constant memory
    iter_chunks(src, merged=False) the same as arrays of up to `size` events

Transposing (the work of the Pitchnudge program, byte for byte):

    transpose(src, dst, note=0, velocity=0, volume=0, channels=None)
    transpose_many(jobs, workers=None, progress=None)
    shift_jobs(directory, outdir, shifts=range(-5, 7))

A file that cannot be read raises MidiError (with the position in the
input where the failing chunk or event began) unless strict=False, which
keeps what was read before the failure.
"""

import os as _os
from collections import namedtuple as _namedtuple

import numpy as _np

from . import _smfkit

__all__ = [
    "EVENT_DTYPE",
    "NOTE_DTYPE",
    "Event",
    "Events",
    "MidiError",
    "iter_chunks",
    "iter_events",
    "notes",
    "read",
]

#: The library's version banner.
library_version = _smfkit.library_version

#: One event of read(), iter_chunks() and iter_events(), 32 bytes.
#:
#: tick     the event's tick: the sum of the delta times before it in its
#:          track, modulo 2**32
#: ms       its time in milliseconds, the library's exact clock rounded once
#:          to the nearest double (NaN for a file timed in SMPTE frames)
#: track    the track chunk it came from, counted from 0 (mido's tracks[i])
#: status   the status byte: 0x80-0xEF a channel message with its channel in
#:          the low four bits, as stored (a note-on with velocity 0 stays a
#:          note-on), 0xF0 a system exclusive message, 0xF7 an escape packet,
#:          0xFF a meta event, 0xF2/0xF3/0xF6/0xF8-0xFE system messages
#: channel  0-15 for a channel message, -1 for every other event
#: data1    the first data byte (the note, the controller, the program, the
#:          low 7 bits of a pitch bend or song position); the type of a
#:          meta event
#: data2    the second data byte (the velocity, the value, the high 7 bits)
#: offset, length
#:          where the event's bytes lie in the array's payload (see
#:          Events.data): the data of a meta event after its length field;
#:          of a system exclusive message every byte after F0 as stored,
#:          its length field first, the closing F7 last; of an escape packet
#:          every byte after F7, its length field first. Channel and system
#:          messages have none (length 0).
EVENT_DTYPE = _np.dtype(
    {
        "names": ["tick", "ms", "track", "status", "channel", "data1", "data2", "offset", "length"],
        "formats": ["<i8", "<f8", "<u2", "u1", "i1", "u1", "u1", "<u4", "<u4"],
        "offsets": [8, 0, 24, 26, 27, 28, 29, 16, 20],
        "itemsize": 32,
    }
)

#: One note of notes(), 40 bytes: track (from 0), channel (0-15), pitch,
#: velocity (of the note-on), off_velocity (of the note-off; 0 for a note
#: ended by its track's end), start_tick, end_tick, start_ms, end_ms.
NOTE_DTYPE = _np.dtype(
    {
        "names": [
            "track",
            "channel",
            "pitch",
            "velocity",
            "off_velocity",
            "start_tick",
            "end_tick",
            "start_ms",
            "end_ms",
        ],
        "formats": ["<u2", "u1", "u1", "u1", "u1", "<i8", "<i8", "<f8", "<f8"],
        "offsets": [32, 34, 35, 36, 37, 16, 24, 0, 8],
        "itemsize": 40,
    }
)


class MidiError(Exception):
    """A Standard MIDI File that cannot be read (or a path that is no file).

    message  the reader's text ("missing midi header MThd", "unexpected end
             of file", ...)
    position where in the input the failing chunk or event began
    path     the file's name, or "<bytes>"
    """

    def __init__(self, message, position=0, path=None):
        self.message = message
        self.position = position
        self.path = path
        where = "%s: " % path if path else ""
        super().__init__("%smidi read error at %04X: %s" % (where, position, message))

    def __reduce__(self):
        return (MidiError, (self.message, self.position, self.path))


class Events(_np.ndarray):
    """The events of a file: a numpy structured array of EVENT_DTYPE.

    Besides the columns it holds the bytes of meta, system exclusive and
    escape events (data(i)) and what the read reported: header (format,
    ntracks, division), errors and warnings (lists of (position, text)),
    dropped_warnings (warnings past the first 1000, counted only). Slices
    and selections keep the payload, so ev[ev["status"] == 0xFF].data(0)
    works.
    """

    def __array_finalize__(self, obj):
        self.payload = getattr(obj, "payload", b"")
        self.header = getattr(obj, "header", None)
        self.errors = getattr(obj, "errors", [])
        self.warnings = getattr(obj, "warnings", [])
        self.dropped_warnings = getattr(obj, "dropped_warnings", 0)

    def data(self, i):
        """The bytes of event i (see EVENT_DTYPE: offset, length) as bytes."""
        e = self[i]
        start = int(e["offset"])
        return self.payload[start : start + int(e["length"])]

    def __reduce__(self):
        base = super().__reduce__()
        extra = (self.payload, self.header, self.errors, self.warnings, self.dropped_warnings)
        return (base[0], base[1], base[2] + (extra,))

    def __setstate__(self, state):
        super().__setstate__(state[:-1])
        self.payload, self.header, self.errors, self.warnings, self.dropped_warnings = state[-1]


def _name(src):
    if isinstance(src, (str, _os.PathLike)):
        return _os.fsdecode(src)
    return "<bytes>"


def _check(log, src, strict):
    """Raises MidiError for a failed read when strict."""
    if strict and not log["ok"]:
        errors = log["errors"]
        text = errors[-1][1] if errors else "read failed"
        raise MidiError(text, log["position"], _name(src))


def _events(raw, payload, log):
    ev = raw.view(EVENT_DTYPE).view(Events)
    ev.payload = payload
    ev.header = (log["format"], log["ntracks"], log["division"])
    ev.errors = log["errors"]
    ev.warnings = log["warnings"]
    ev.dropped_warnings = log["dropped_warnings"]
    return ev


def read(src, merged=False, strict=True):
    """Every event of a Standard MIDI File as a numpy structured array.

    src: a path (str or os.PathLike) or the file's bytes (bytes, bytearray,
    memoryview). The result is an Events array of EVENT_DTYPE (tick, ms,
    track, status, channel, data1, data2, offset, length): one row per event,
    end-of-track events included; ev.data(i) gives the bytes of a meta,
    system exclusive or escape event.

    merged=False: the events in file order, track after track. Each
    track's clock starts at 0 with the track and runs at the tempo changes
    read so far, as the library's plain reader counts. merged=True: all
    tracks in time order (by tick, then track, each track's events in file
    order), on one clock that follows tempo changes from every track: the
    times a player would give, for a file of several tracks. Reading
    merged=True and sorting by (track, index) gives the file order with
    those times.

    Raises MidiError (with its position) for a file that cannot be read,
    unless strict=False: then the array holds every event read before the
    failure and ev.errors says what failed. OSError (FileNotFoundError,
    IsADirectoryError, PermissionError) for a path that cannot be opened.
    """
    raw, payload, log = _smfkit.read(src, bool(merged))
    _check(log, src, strict)
    return _events(raw, payload, log)


def notes(src, merged=True, strict=True, unmatched="end"):
    """The notes of a Standard MIDI File as a numpy structured array of NOTE_DTYPE.

    Pairing rule: a note-on with a velocity above 0 begins a note; a note-off
    (status 0x8n, or a note-on with velocity 0) ends the earliest begun note
    of the same track, channel and pitch that is still sounding (first in,
    first out), so overlapping notes of one pitch end in the order they
    began. A note-off with no sounding note is ignored. Notes still sounding
    when their track ends (unmatched note-ons) end at the track's end (its
    end-of-track event, or its last event) with unmatched="end", or are left
    out with unmatched="drop", as pretty_midi and miditoolkit leave them out.

    The notes come in the order of their note-ons in the merged read (by
    tick, then track), with times on the merged clock that follows tempo
    changes from every track (merged=False: file order, each track on its
    own clock, as read(merged=False)).

    Raises MidiError for a file that cannot be read unless strict=False,
    which keeps the notes that ended before the failure.
    """
    if unmatched not in ("end", "drop"):
        raise ValueError("unmatched must be 'end' or 'drop', not %r" % (unmatched,))
    raw, log = _smfkit.notes(src, bool(merged), unmatched == "end")
    _check(log, src, strict)
    return raw.view(NOTE_DTYPE)


#: One event of iter_events(): the columns of EVENT_DTYPE, with the event's
#: bytes (see EVENT_DTYPE: offset, length) as data.
Event = _namedtuple("Event", "tick ms track status channel data1 data2 data")


def iter_chunks(src, merged=False, strict=True, size=65536):
    """The events of a file as successive Events arrays of up to `size` events.

    The same events as read(src, merged), in the same order, read ahead on a
    thread of the library while the caller works on the chunk before: at
    most a few chunks are held at once, whatever the file's size. Each
    chunk carries the bytes of its own events (chunk.data(i)) and the
    header.

    A file that cannot be read raises MidiError when the iteration reaches
    the failure (after the chunks read before it); with strict=False the
    iteration just ends there. Stopping early (break, or dropping the
    iterator) ends the read.
    """
    if int(size) < 1:
        raise ValueError("size must be at least 1, not %r" % (size,))
    stream = _smfkit.EventStream(src, bool(merged), int(size))
    return _chunks(stream, src, strict)


def _chunks(stream, src, strict):
    try:
        while True:
            got = stream.next()
            if got is None:
                break
            raw, payload, (fmt, ntracks, division) = got
            log = {"format": fmt, "ntracks": ntracks, "division": division}
            yield _events(raw, payload, {**log, "errors": [], "warnings": [], "dropped_warnings": 0})
        _check(stream.log(), src, strict)
    finally:
        stream.close()


def iter_events(src, merged=False, strict=True):
    """The events of a file one by one, lazily, in constant memory.

    Each is an Event (tick, ms, track, status, channel, data1, data2, data):
    the columns of read(src, merged) and the event's bytes. For files larger
    than memory; iter_chunks gives the same events as numpy arrays, much
    faster to work on than one Python object per event. Errors as
    iter_chunks.
    """
    for chunk in iter_chunks(src, merged, strict):
        payload = chunk.payload
        for tick, ms, track, status, channel, d1, d2, offset, length in chunk.tolist():
            yield Event(tick, ms, track, status, channel, d1, d2, payload[offset : offset + length])
