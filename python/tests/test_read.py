"""smfkit.read: the events of a file as a structured array, their bytes, the
exact clock, the merged order, and bad inputs."""

import os
from fractions import Fraction

import numpy as np
import pytest

import smfkit
from conftest import EOT, corpus_params, smf, tempo, track, varlen

# One track of every kind of event the array distinguishes.
EVERY_KIND = smf(
    track(
        [0x00, 0xFF, 0x03, 0x04, *b"Lead"],  # track name "Lead"
        tempo(0, 600000),  # 600000 us a beat
        [0x00, 0x90, 0x3C, 0x40],  # note-on c4 velocity 64
        [0x30, 0x3E, 0x41],  # running status: note-on d4 velocity 65
        [0x30, 0x3C, 0x00],  # running status: note-on c4 velocity 0
        [0x00, 0x80, 0x3E, 0x10],  # note-off d4 velocity 16
        [0x00, 0xB1, 0x07, 0x64],  # channel 2 volume 100
        [0x00, 0xE1, 0x00, 0x40],  # channel 2 pitch bend centre (lsb 0, msb 64)
        [0x00, 0xC1, 0x05],  # channel 2 program 5
        [0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7],  # GM System On
        [0x00, 0xF7, 0x02, 0xF3, 0x01],  # escape packet of two bytes
        [0x00, 0xF8],  # timing clock
        [0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01],  # key signature 3 flats, minor
        EOT,
    ),
    division=96,
)

# (tick, ms, track, status, channel, data1, data2, bytes) for EVERY_KIND.
EVERY_KIND_EVENTS = [
    (0, 0.0, 0, 0xFF, -1, 0x03, 0, b"Lead"),
    (0, 0.0, 0, 0xFF, -1, 0x51, 0, bytes([0x09, 0x27, 0xC0])),
    (0, 0.0, 0, 0x90, 0, 0x3C, 0x40, b""),
    (48, 300.0, 0, 0x90, 0, 0x3E, 0x41, b""),
    (96, 600.0, 0, 0x90, 0, 0x3C, 0x00, b""),
    (96, 600.0, 0, 0x80, 0, 0x3E, 0x10, b""),
    (96, 600.0, 0, 0xB1, 1, 0x07, 0x64, b""),
    (96, 600.0, 0, 0xE1, 1, 0x00, 0x40, b""),
    (96, 600.0, 0, 0xC1, 1, 0x05, 0x00, b""),
    (96, 600.0, 0, 0xF0, -1, 0, 0, bytes([0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7])),
    (96, 600.0, 0, 0xF7, -1, 0, 0, bytes([0x02, 0xF3, 0x01])),
    (96, 600.0, 0, 0xF8, -1, 0, 0, b""),
    (96, 600.0, 0, 0xFF, -1, 0x59, 0, bytes([0xFD, 0x01])),
    (96, 600.0, 0, 0xFF, -1, 0x2F, 0, b""),
]


def rows(ev):
    return [
        (int(e["tick"]), float(e["ms"]), int(e["track"]), int(e["status"]), int(e["channel"]),
         int(e["data1"]), int(e["data2"]), ev.data(i))
        for i, e in enumerate(ev)
    ]


def test_every_kind_of_event():
    ev = smfkit.read(EVERY_KIND)
    assert ev.dtype == smfkit.EVENT_DTYPE
    assert rows(ev) == EVERY_KIND_EVENTS
    assert ev.header == (1, 1, 96)
    assert ev.errors == [] and ev.warnings == []


@pytest.mark.parametrize("kind", ["path", "str", "bytes", "bytearray", "memoryview", "numpy"])
def test_sources_read_alike(tmp_path, kind):
    path = tmp_path / "f.mid"
    path.write_bytes(EVERY_KIND)
    src = {
        "path": path,
        "str": str(path),
        "bytes": EVERY_KIND,
        "bytearray": bytearray(EVERY_KIND),
        "memoryview": memoryview(EVERY_KIND),
        "numpy": np.frombuffer(EVERY_KIND, dtype=np.uint8),
    }[kind]
    assert rows(smfkit.read(src)) == EVERY_KIND_EVENTS


def test_pickled_events_keep_their_bytes_and_reports():
    import pickle

    ev = smfkit.read(EVERY_KIND)
    back = pickle.loads(pickle.dumps(ev[::2]))
    assert isinstance(back, smfkit.Events)
    assert rows(back) == EVERY_KIND_EVENTS[::2]
    assert (back.header, back.errors) == (ev.header, ev.errors)


def test_selections_keep_the_payload():
    ev = smfkit.read(EVERY_KIND)
    meta = ev[ev["status"] == 0xFF]
    assert [meta.data(i) for i in range(len(meta))] == [b"Lead", bytes([0x09, 0x27, 0xC0]), bytes([0xFD, 0x01]), b""]
    assert ev[9:10].data(0)[-1] == 0xF7


# Two tracks: the conductor changes the tempo at tick 96; the second track
# has notes at ticks 0, 96 and 192.
TWO_TRACKS = smf(
    track(
        tempo(0, 500000),  # 120 beats a minute
        tempo(96, 250000),  # at tick 96: 240 beats a minute
        EOT,
    ),
    track(
        [0x00, 0x91, 0x40, 0x50],  # tick 0: note-on e4 on channel 2
        [0x60, 0x91, 0x40, 0x00],  # tick 96: its note-off
        [0x60, 0x91, 0x41, 0x50],  # tick 192: note-on f4
        EOT,
    ),
)


def test_merged_order_and_clock():
    ev = smfkit.read(TWO_TRACKS, merged=True)
    got = [(int(e["tick"]), int(e["track"]), int(e["status"]), float(e["ms"])) for e in ev]
    assert got == [
        (0, 0, 0xFF, 0.0),  # tempo 500000
        (0, 1, 0x91, 0.0),
        (96, 0, 0xFF, 500.0),  # tempo 250000
        (96, 0, 0xFF, 500.0),  # end of track 0
        (96, 1, 0x91, 500.0),
        (192, 1, 0x91, 750.0),  # 96 ticks at the faster tempo
        (192, 1, 0xFF, 750.0),
    ]


def test_file_order_keeps_each_track_together():
    ev = smfkit.read(TWO_TRACKS)
    assert list(ev["track"]) == [0, 0, 0, 1, 1, 1, 1]
    assert list(ev["tick"]) == [0, 96, 96, 0, 96, 192, 192]
    # Sorting the merged read by track gives the file order.
    merged = smfkit.read(TWO_TRACKS, merged=True)
    order = np.argsort(merged["track"], kind="stable")
    assert np.array_equal(merged[order][["tick", "status", "data1", "data2"]], ev[["tick", "status", "data1", "data2"]])


def tempo_map_ms(division, changes, tick):
    """The exact time of tick under tempo changes [(tick, us a beat)], in ms."""
    ms, at, current = Fraction(0), 0, 500000
    for t, us in changes:
        if t > tick:
            break
        ms += Fraction((t - at) * current, 1000 * division)
        at, current = t, us
    return ms + Fraction((tick - at) * current, 1000 * division)


@pytest.mark.parametrize(
    "division, changes, ticks",
    [
        (96, [(0, 500000)], [1, 7, 95, 96, 1000]),
        # Tempos and divisions whose ticks are no whole number of ms.
        (7, [(0, 500001), (3, 333333)], [1, 2, 3, 4, 11, 100]),
        (32767, [(0, 0xFFFFFF), (5, 1)], [1, 5, 6, 40000]),
        # Times far enough out that millis * division no longer fits in 53
        # bits: the slow exact path.
        (30000, [(0, 0xFFFFFF)], [0x0FFFFFFF, 2 * 0x0FFFFFFF, 3 * 0x0FFFFFFF - 12345]),
    ],
)
def test_ms_is_the_exact_clock_rounded_once(division, changes, ticks):
    events, at = [], 0
    points = sorted(set(ticks) | {t for t, _ in changes})
    for t in points:
        for ct, us in changes:
            if ct == t:
                events.append(tempo(t - at, us))
                at = t
        if t in ticks:
            events.append(varlen(t - at) + bytes([0x90, 0x40, 0x40]))
            at = t
    ev = smfkit.read(smf(track(*events, EOT), division=division))
    notes = ev[ev["status"] == 0x90]
    assert list(notes["tick"]) == ticks
    for e in notes:
        exact = tempo_map_ms(division, changes, int(e["tick"]))
        assert float(e["ms"]) == float(exact), (int(e["tick"]), float(e["ms"]), exact)


def test_smpte_time_has_no_ms():
    # Division E7 28: 25 frames a second, 40 ticks a frame.
    ev = smfkit.read(smf(track([0x10, 0x90, 0x40, 0x40], EOT), division=0xE728))
    assert np.isnan(ev["ms"]).all()
    assert list(ev["tick"]) == [16, 16]


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda d: d / "missing.mid", FileNotFoundError),
        (lambda d: d, IsADirectoryError),
        (lambda d: os.mkfifo(d / "fifo") or d / "fifo", smfkit.MidiError),
        (lambda d: 42, TypeError),
    ],
    ids=["missing", "directory", "fifo", "not a path"],
)
def test_inputs_that_are_no_file(tmp_path, make, error):
    src = make(tmp_path)
    with pytest.raises(error):
        smfkit.read(src)
    with pytest.raises(error):
        smfkit.notes(src)


@pytest.mark.parametrize(
    "data, text, position, kept",
    [
        (b"", "missing midi header MThd", 0, 0),
        (b"This is not a MIDI file at all\n" * 3, "missing midi header MThd", 0, 0),
        (b"MThd\x00\x00\x00\x06\x00\x05\x00\x01\x00\x60", "invalid midi version", 0, 0),
        # The track chunk declares 8 bytes; the input ends after the first event.
        (smf(track([0x00, 0x90, 0x3C, 0x40], [0x10, 0x80, 0x3C, 0x00]))[:-4], "unexpected end of file", 26, 1),
        # A status byte that starts no event.
        (smf(track([0x00, 0x90, 0x3C, 0x40], [0x00, 0xF1, 0x00], EOT)), "unexpected command byte F1", 27, 1),
    ],
    ids=["empty", "text", "format 5", "cut", "undefined status"],
)
def test_damaged_files(data, text, position, kept):
    for merged in (False, True):
        with pytest.raises(smfkit.MidiError) as info:
            smfkit.read(data, merged=merged)
        assert (info.value.message, info.value.position, info.value.path) == (text, position, "<bytes>")
        assert "midi read error at %04X" % position in str(info.value)
        ev = smfkit.read(data, merged=merged, strict=False)
        assert len(ev) == kept
        assert ev.errors[-1][1] == text


def test_midi_error_names_the_path(tmp_path):
    path = tmp_path / "text.mid"
    path.write_bytes(b"hello")
    with pytest.raises(smfkit.MidiError, match="text.mid: midi read error at 0000: missing midi header MThd") as info:
        smfkit.read(path)
    # As a worker process of a cluster sends it back.
    import pickle

    back = pickle.loads(pickle.dumps(info.value))
    assert (back.message, back.position, back.path, str(back)) == (
        info.value.message, info.value.position, info.value.path, str(info.value))


def test_warnings_are_kept_with_their_position():
    # A pause beyond any real one draws a warning, the event stays. The
    # delta time is read before its event begins: the position is where the
    # reader stood, the start of the track chunk.
    ev = smfkit.read(smf(track(varlen(0x01000000) + bytes([0x90, 0x3C, 0x40]), EOT)))
    assert ev.warnings == [(14, "Unrealistic large pause found")]
    assert int(ev["tick"][0]) == 0x01000000


def mido_rows(path):
    """(track, tick, status, data1, data2, data) per message, as mido reads the file."""
    import mido

    out = []
    for t, trk in enumerate(mido.MidiFile(path, clip=False).tracks):
        tick = 0
        for msg in trk:
            tick += msg.time
            if msg.is_meta:
                raw = bytes(msg.bytes())  # FF, type, length field, data
                out.append((t, tick, 0xFF, raw[1], 0, strip_length(raw[2:])))
            elif msg.type == "sysex":
                out.append((t, tick, 0xF0, 0, 0, bytes(msg.data)))
            else:
                b = msg.bytes()
                out.append((t, tick, b[0], b[1] if len(b) > 1 else 0, b[2] if len(b) > 2 else 0, None))
    return out


def strip_length(data):
    """The bytes after a variable-length field."""
    i = 0
    while data[i] & 0x80:
        i += 1
    return data[i + 1 :]


@pytest.mark.parametrize("path", corpus_params())
def test_read_agrees_with_mido(path):
    pytest.importorskip("mido")
    try:
        expected = mido_rows(path)
    except Exception as e:  # mido refuses some real files (key signatures out of range)
        pytest.skip("mido cannot read it: %s" % e)
    ev = smfkit.read(path)
    got = []
    for i, e in enumerate(ev):
        status = int(e["status"])
        data = None
        if status == 0xF0:
            data = strip_length(ev.data(i))[:-1]  # mido keeps neither F0 nor F7
        elif status == 0xFF:
            data = ev.data(i)
        got.append((int(e["track"]), int(e["tick"]), status, int(e["data1"]) if status != 0xF0 else 0,
                    int(e["data2"]) if status < 0xF0 else 0, data))
    assert got == expected


@pytest.mark.parametrize("path", corpus_params())
def test_plain_and_merged_reads_hold_the_same_events(path):
    plain = smfkit.read(path)
    merged = smfkit.read(path, merged=True)
    order = np.argsort(merged["track"], kind="stable")
    fields = ["tick", "track", "status", "channel", "data1", "data2", "length"]
    assert np.array_equal(merged[order][fields], plain[fields])
    assert (np.diff(merged["tick"]) >= 0).all()
    assert (np.diff(merged["ms"]) >= 0).all()
