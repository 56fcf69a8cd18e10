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
    "shift_jobs",
    "transpose",
    "transpose_many",
    "TransposeResult",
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


# ---------------------------------------------------------------------------
# Transposing: the Pitchnudge program's conversion, in-process.


class TransposeResult:
    """What one transpose() did: the outcome of `Pitchnudge` for the same job.

    src, dst  the file names
    status    the program's exit status: 0 converted cleanly (warnings may
              have been given), 1 refused (an input that is missing or no
              regular file, an output that cannot be created, the same file
              for both; nothing was written), 2 the input had errors (with
              strict=False the output holds every event read before the
              first failure), 3 the output could not be written completely
              (an existing output stays as it was)
    errors    [(position, text)]: the program's error lines as it prints
              them, without the newline; position is the input position of
              the failed read ("midi read error at 01A4"), else None
    warnings  [(position, text)] likewise (position None)
    messages  every line with its stream: [(kind, text, "stdout"/"stderr")]
    ok        status == 0
    """

    __slots__ = ("src", "dst", "status", "errors", "warnings", "messages")

    def __init__(self, src, dst, status, errors=(), warnings=(), messages=()):
        self.src = src
        self.dst = dst
        self.status = status
        self.errors = list(errors)
        self.warnings = list(warnings)
        self.messages = list(messages)

    @property
    def ok(self):
        return self.status == 0

    def __eq__(self, other):
        return isinstance(other, TransposeResult) and all(
            getattr(self, k) == getattr(other, k) for k in self.__slots__
        )

    def __repr__(self):
        return "TransposeResult(src=%r, dst=%r, status=%d, errors=%r, warnings=%r)" % (
            self.src, self.dst, self.status, self.errors, self.warnings)

    def __reduce__(self):
        return (TransposeResult, tuple(getattr(self, k) for k in self.__slots__))


def _increment(name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int from -127 to 127, not %r" % (name, value))
    if not -127 <= value <= 127:
        raise ValueError("%s must be from -127 to 127, not %d" % (name, value))
    return value


def _channel_list(text):
    """The channels (1-16) of a list as the command line takes it: numbers
    and ranges separated by commas ("3", "1,2", "1-4,7")."""
    chosen = set()
    for part in text.split(","):
        ends = part.split("-")
        if len(ends) > 2 or not all(e.isdigit() and e.isascii() and len(e) <= 2 for e in ends):
            raise ValueError("invalid channel list %r (numbers and ranges of 1-16, as '1-4,7')" % (text,))
        lo, hi = int(ends[0]), int(ends[-1])
        if not 1 <= lo <= hi <= 16:
            raise ValueError("invalid channel list %r (channels are 1-16)" % (text,))
        chosen.update(range(lo, hi + 1))
    return chosen


def _channels(channels, note, velocity, volume):
    """The channels that change as a mask (bit c - 1 for channel c), and the
    warning the program gives about them, if any."""
    drums = "Warning: notes on channel 10 (drums) are not transposed."
    if channels is None:
        # All channels; the drums (10) only when more than notes change.
        if velocity or volume:
            return 0xFFFF, drums if note else None
        return 0xFFFF & ~(1 << 9), None
    if isinstance(channels, str):
        chosen = _channel_list(channels)
    else:
        if isinstance(channels, int):
            channels = [channels]
        chosen = set()
        for c in channels:
            if isinstance(c, bool) or not isinstance(c, int) or not 1 <= c <= 16:
                raise ValueError("invalid channel number %r (should be 1-16)" % (c,))
            chosen.add(c)
        if not chosen:
            raise ValueError("channels is empty: give channels 1-16, or None for the default")
    return sum(1 << (c - 1) for c in chosen), drums if note and 10 in chosen else None


def _same_file(src, dst):
    if src == dst:
        return True
    # A new output (the common case) is told with one call.
    try:
        b = _os.stat(dst)
        a = _os.stat(src)
    except OSError:
        return False
    import stat

    return stat.S_ISREG(a.st_mode) and stat.S_ISREG(b.st_mode) and (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _job(src, dst, note=0, velocity=0, volume=0, channels=None, strict=True, identity=False):
    """The checked job for the C++ side, and the warning the settings draw.
    The C++ side refuses a job whose src and dst are the same file (on the
    worker threads, for transpose_many)."""
    for name, value in (("src", src), ("dst", dst)):
        if not isinstance(value, (str, _os.PathLike)):
            raise TypeError("%s must be a path (str or os.PathLike), not %r" % (name, type(value).__name__))
    src, dst = _os.fsdecode(src), _os.fsdecode(dst)
    note, velocity, volume = (_increment(n, v) for n, v in (("note", note), ("velocity", velocity), ("volume", volume)))
    if not (note or velocity or volume or identity):
        raise ValueError("one of note, velocity or volume must be nonzero")
    mask, warning = _channels(channels, note, velocity, volume)
    return (src, dst, note, velocity, volume, mask, not strict), warning


_SAME_FILE = "cannot convert midi to same file"


def _result(job, warning, outcome):
    status, lines = outcome
    if status == -1:  # src and dst are one file: refused before anything
        return TransposeResult(job[0], job[1], 1, [(None, _SAME_FILE)], [], [("error", _SAME_FILE, "stderr")])
    errors, warnings, messages = [], [], []
    if warning:
        warnings.append((None, warning))
        messages.append(("warning", warning, "stderr"))
    for kind, text, stream, position in lines:
        text = text.rstrip("\n")
        messages.append((kind, text, stream))
        (errors if kind == "error" else warnings).append((position if position >= 0 else None, text))
    return TransposeResult(job[0], job[1], status, errors, warnings, messages)


def _raise_for(result):
    """The exception a strict call raises for a result that is not ok."""
    if result.status == 2:
        read_errors = [t[len("// error: "):] for _, t in result.errors if t.startswith("// error: ")]
        positions = [p for p, _ in result.errors if p is not None]
        raise MidiError(read_errors[-1] if read_errors else result.errors[-1][1],
                        positions[-1] if positions else 0, result.src)
    text = result.errors[-1][1] if result.errors else "conversion failed"
    if result.status == 1:
        if _same_file(result.src, result.dst):
            raise ValueError("%s and %s: %s" % (result.src, result.dst, text))
        # An input that cannot be opened, or is a directory, raises the
        # OSError the system gives; anything else refused says why.
        import errno
        import stat

        st = _os.stat(result.src)
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(errno.EISDIR, _os.strerror(errno.EISDIR), result.src)
        if not stat.S_ISREG(st.st_mode):
            raise MidiError("not a regular file", 0, result.src)
    raise OSError("%s (status %d)" % (text, result.status))


def transpose(src, dst, note=0, velocity=0, volume=0, channels=None, strict=True):
    """Transposes a Standard MIDI File: what `Pitchnudge -note N -velocity V
    -volume W [-channel LIST] src dst` does, byte for byte.

    note, velocity, volume: whole increments from -127 to 127 (at least one
    nonzero) added to note numbers, to note-on and note-off velocities and
    to channel volume (controller 7); every shifted value is limited to
    0-127 (a shifted note-on velocity to 1-127, so that it stays a note-on).
    channels: the channels (1-16) that change, as numbers (3, [1, 2]) or as
    a list the command line takes ("1-4,7"); None, the default, is every
    channel, but the drum channel 10 when only notes change. The notes of
    channel 10 never change (drums have no pitch): a selection holding it
    draws the program's warning "Warning: notes on channel 10 (drums) are
    not transposed." and changes only its velocities and volume. Key
    signatures move with the notes.

    dst gets the output only when it is complete (a new file is made without
    a name in dst's folder and linked as dst, an existing one is replaced by
    a file written under a temporary name beside it); an existing dst stays
    as it was otherwise.

    Returns a TransposeResult (status as the program's exit status,
    warnings, errors with positions). With strict=True (the default) a
    result that is not ok raises instead: MidiError (with the position) for
    an input that cannot be read, and no output is made; OSError
    (FileNotFoundError, IsADirectoryError, ...) for a file that cannot be
    opened or created. strict=False returns every result and, as the
    program does, keeps the output of a damaged input: every event read
    before the first failure.

    Raises TypeError or ValueError for option values outside those ranges.
    """
    job, warning = _job(src, dst, note, velocity, volume, channels, strict)
    result = _result(job, warning, _smfkit.transpose(job))
    if strict and not result.ok:
        _raise_for(result)
    return result


def transpose_many(jobs, workers=None, progress=None):
    """Runs many transpose jobs at once on the library's threads, without the GIL.

    jobs: an iterable of (src, dst) or (src, dst, options) with options a
    dict of transpose()'s keywords (note, velocity, volume, channels; strict
    is False here: every job gives its result), or of dicts with src and dst
    among those keywords. Every job is checked before any starts (TypeError,
    ValueError as transpose()). Unlike transpose(), a job may leave every
    increment 0: it copies the file through the library (shift_jobs' shift
    0), every note as it was, written as the program writes its outputs.

    workers: the number of threads (default: the processors this process
    may use). progress: None, or a callable given the number of jobs that
    finished since its last call, on the calling thread (at most every
    50 ms), so that a tqdm bar's update fits:

        with tqdm(total=len(jobs)) as bar:
            results = smfkit.transpose_many(jobs, progress=bar.update)

    Returns one TransposeResult per job, in the order of the jobs, each the
    one transpose(..., strict=False) gives. Ctrl-C (KeyboardInterrupt) or an
    exception from progress lets the running conversions finish, starts no
    others, and propagates.
    """
    prepared = []
    for spec in jobs:
        if isinstance(spec, dict):
            options = dict(spec)
            src, dst = options.pop("src"), options.pop("dst")
        else:
            spec = tuple(spec)
            if len(spec) not in (2, 3):
                raise ValueError("a job is (src, dst) or (src, dst, options), not %r" % (spec,))
            src, dst = spec[0], spec[1]
            options = dict(spec[2]) if len(spec) == 3 else {}
        if "strict" in options:
            raise TypeError("transpose_many gives every result: its jobs take no 'strict'")
        prepared.append(_job(src, dst, strict=False, identity=True, **options))
    if workers is None:
        workers = len(_os.sched_getaffinity(0)) if hasattr(_os, "sched_getaffinity") else (_os.cpu_count() or 1)
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise ValueError("workers must be a whole number of at least 1, not %r" % (workers,))
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable (it gets the number of jobs finished since its last call)")
    outcomes = _smfkit.transpose_many([p[0] for p in prepared], workers, progress)
    return [_result(p[0], p[1], o) for p, o in zip(prepared, outcomes)]


def shift_jobs(directory, outdir, shifts=range(-5, 7), **options):
    """The jobs that transpose every MIDI file below directory by each shift.

    Every file whose name ends in .mid or .midi (any case) below directory,
    in sorted order, gives one job per shift k: transposed by k semitones
    into outdir/NAME+k.mid (NAME the file's name without its extension,
    +k with its sign: song-5.mid, song+0.mid, song+6.mid), in the same
    subfolder of outdir as the file has below directory; the folders are
    made. Shift 0 (with no other option) copies the file through the
    library unchanged, as transpose_many runs a job of no increments; leave
    it out of shifts to have none. options go to every job (velocity,
    volume, channels).

    For transpose_many, or for a cluster (see examples/).
    """
    jobs = []
    root = _os.fspath(directory)
    for base, dirs, files in _os.walk(root):
        dirs.sort()
        rel = _os.path.relpath(base, root)
        target = _os.path.normpath(_os.path.join(_os.fspath(outdir), rel))
        made = False
        for name in sorted(files):
            stem, ext = _os.path.splitext(name)
            if ext.lower() not in (".mid", ".midi"):
                continue
            if not made:
                _os.makedirs(target, exist_ok=True)
                made = True
            for k in shifts:
                job = dict(options, note=k)
                jobs.append((_os.path.join(base, name), _os.path.join(target, "%s%+d.mid" % (stem, k)), job))
    return jobs
