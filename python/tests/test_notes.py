"""smfkit.notes: note-ons paired with their note-offs, first in, first out."""

import numpy as np
import pytest

import smfkit
from conftest import EOT, corpus_params, smf, tempo, track


def pairs(n):
    """(track, channel, pitch, velocity, start tick, end tick) per note."""
    return [
        (int(x["track"]), int(x["channel"]), int(x["pitch"]), int(x["velocity"]), int(x["start_tick"]), int(x["end_tick"]))
        for x in n
    ]


CASES = [
    (
        "note-off and velocity 0 end notes",
        smf(track(
            [0x00, 0x90, 0x3C, 0x40],  # 0: c4 on
            [0x10, 0x80, 0x3C, 0x20],  # 16: c4 off (8n)
            [0x00, 0x90, 0x3E, 0x41],  # 16: d4 on
            [0x10, 0x3E, 0x00],  # 32: running status, d4 velocity 0
            EOT,
        )),
        [(0, 0, 60, 64, 0, 16), (0, 0, 62, 65, 16, 32)],
    ),
    (
        "overlapping notes of one pitch end in the order they began",
        smf(track(
            [0x00, 0x90, 0x3C, 0x40],  # 0: c4 on, velocity 64
            [0x10, 0x90, 0x3C, 0x50],  # 16: c4 on again, velocity 80
            [0x10, 0x90, 0x3C, 0x00],  # 32: one c4 off: ends the first
            [0x10, 0x80, 0x3C, 0x00],  # 48: the other c4 off
            EOT,
        )),
        [(0, 0, 60, 64, 0, 32), (0, 0, 60, 80, 16, 48)],
    ),
    (
        "a note-off with nothing sounding is ignored",
        smf(track(
            [0x00, 0x80, 0x3C, 0x00],  # 0: c4 off, no c4 on yet
            [0x00, 0x90, 0x3C, 0x40],  # 0: c4 on
            [0x08, 0x80, 0x3C, 0x00],  # 8: c4 off
            [0x08, 0x80, 0x3C, 0x00],  # 16: c4 off again
            EOT,
        )),
        [(0, 0, 60, 64, 0, 8)],
    ),
    (
        "channels and tracks pair apart",
        smf(
            track(
                [0x00, 0x90, 0x3C, 0x40],  # 0: c4 on channel 1
                [0x00, 0x91, 0x3C, 0x41],  # 0: c4 on channel 2
                [0x10, 0x81, 0x3C, 0x00],  # 16: channel 2's c4 off
                [0x10, 0x80, 0x3C, 0x00],  # 32: channel 1's c4 off
                EOT,
            ),
            track(
                [0x04, 0x90, 0x3C, 0x42],  # 4: c4 on channel 1 in the second track
                [0x04, 0x80, 0x3C, 0x00],  # 8: its off
                EOT,
            ),
        ),
        [(0, 0, 60, 64, 0, 32), (0, 1, 60, 65, 0, 16), (1, 0, 60, 66, 4, 8)],
    ),
    (
        "notes still sounding end with their track",
        smf(
            track(
                [0x00, 0x90, 0x3C, 0x40],  # 0: c4 on, never ended
                [0x30, 0x90, 0x3E, 0x40],  # 48: d4 on, never ended
                [0x10, 0xFF, 0x2F, 0x00],  # 64: end of track
            ),
            track(
                [0x00, 0x91, 0x40, 0x40],  # 0: e4 on channel 2; the track has no end-of-track event
                [0x60, 0xB1, 0x07, 0x64],  # 96: volume, the track's last event
            ),
        ),
        [(0, 0, 60, 64, 0, 64), (1, 1, 64, 64, 0, 96), (0, 0, 62, 64, 48, 64)],
        [],
    ),
]


@pytest.mark.parametrize(
    "data, expected, dropped", [(c[1], c[2], c[3] if len(c) > 3 else c[2]) for c in CASES], ids=[c[0] for c in CASES]
)
def test_pairing(data, expected, dropped):
    n = smfkit.notes(data)
    assert n.dtype == smfkit.NOTE_DTYPE
    assert pairs(n) == expected
    # unmatched="drop" leaves out the notes that had no note-off.
    assert pairs(smfkit.notes(data, unmatched="drop")) == dropped


def test_times_follow_the_merged_clock():
    # The conductor doubles the tempo at tick 96; the note in the second
    # track lasts from 48 to 144: 250 ms at 120 beats a minute, then 125 ms.
    data = smf(
        track(tempo(0, 500000), tempo(96, 250000), EOT),
        track([0x30, 0x90, 0x40, 0x40], [0x60, 0x80, 0x40, 0x00], EOT),
    )
    (note,) = smfkit.notes(data)
    assert (float(note["start_ms"]), float(note["end_ms"])) == (250.0, 625.0)
    # In file order each track's clock starts at 0 at the tempo read last:
    # the second track runs at the first track's final tempo throughout.
    (plain,) = smfkit.notes(data, merged=False)
    assert (float(plain["start_ms"]), float(plain["end_ms"])) == (125.0, 375.0)


def test_bad_option_and_damaged_file():
    with pytest.raises(ValueError, match="unmatched"):
        smfkit.notes(CASES[0][1], unmatched="keep")
    cut = CASES[0][1][:30]  # inside the second note's events
    with pytest.raises(smfkit.MidiError):
        smfkit.notes(cut)
    assert pairs(smfkit.notes(cut, strict=False)) == [(0, 0, 60, 64, 0, 16)]


@pytest.mark.parametrize("path", corpus_params())
def test_every_note_on_begins_one_note(path):
    ev = smfkit.read(path)
    ons = ev[((ev["status"] & 0xF0) == 0x90) & (ev["data2"] > 0)]
    n = smfkit.notes(path)
    assert len(n) == len(ons)
    assert (n["end_tick"] >= n["start_tick"]).all()
    assert (n["end_ms"] >= n["start_ms"]).all()
    # The same notes, counted by key, as the note-ons.
    key = lambda a, pitch: np.sort(a["track"].astype(np.int64) * 4096 + a["channel"] * 256 + a[pitch])
    assert np.array_equal(key(n, "pitch"), key(ons, "data1"))
