"""smfkit.iter_chunks and iter_events: the events of read(), streamed."""

import gc
import itertools

import numpy as np
import pytest

import smfkit
from conftest import EOT, smf, track

# Three tracks of 50 notes each, every note-on with a text event before it.
MANY = smf(*[
    track(*[e for k in range(50) for e in (
        [0x00, 0xFF, 0x01, 0x02, 0x30 + t, 0x30 + k % 10],  # text event of two digits
        [0x05, 0x90 + t, 0x30 + k, 0x40],  # note-on
        [0x05, 0x80 + t, 0x30 + k, 0x00],  # note-off
    )], EOT)
    for t in range(3)
])


@pytest.mark.parametrize("merged", [False, True])
@pytest.mark.parametrize("size", [1, 7, 450, 65536])
def test_chunks_hold_the_events_of_read(merged, size):
    whole = smfkit.read(MANY, merged=merged)
    chunks = list(smfkit.iter_chunks(MANY, merged=merged, size=size))
    assert all(1 <= len(c) <= size for c in chunks)
    assert sum(len(c) for c in chunks) == len(whole)
    fields = ["tick", "ms", "track", "status", "channel", "data1", "data2", "length"]
    assert np.array_equal(np.concatenate([c[fields] for c in chunks]), whole[fields])
    got = [c.data(i) for c in chunks for i in range(len(c))]
    assert got == [whole.data(i) for i in range(len(whole))]
    assert chunks[0].header == (1, 3, 96)


@pytest.mark.parametrize("merged", [False, True])
def test_events_one_by_one(merged):
    whole = smfkit.read(MANY, merged=merged)
    events = list(smfkit.iter_events(MANY, merged=merged))
    assert len(events) == len(whole)
    for i in (0, 1, 2, 200, len(whole) - 1):
        e, w = events[i], whole[i]
        assert (e.tick, e.ms, e.track, e.status, e.channel, e.data1, e.data2) == tuple(
            w[["tick", "ms", "track", "status", "channel", "data1", "data2"]].tolist()
        )
        assert e.data == whole.data(i)


def test_stopping_early_ends_the_read(generated):
    # Taking a few events of a large file and dropping the iterator, many
    # times over: each read is ended and its thread joined.
    for _ in range(20):
        first = list(itertools.islice(smfkit.iter_events(generated[0]), 3))
        assert len(first) == 3
        it = smfkit.iter_chunks(generated[0], size=16)
        next(it)
        del it
        gc.collect()


def test_damaged_file_raises_after_what_was_read():
    cut = MANY[:200]
    it = smfkit.iter_events(cut)
    got = []
    with pytest.raises(smfkit.MidiError, match="unexpected end of file"):
        for e in it:
            got.append(e)
    assert len(got) == len(smfkit.read(cut, strict=False))
    assert len(list(smfkit.iter_events(cut, strict=False))) == len(got)


@pytest.mark.parametrize("src, error", [("/nonexistent/x.mid", FileNotFoundError), (b"RIFF", smfkit.MidiError)])
def test_bad_inputs(src, error):
    with pytest.raises(error):
        list(smfkit.iter_events(src))


def test_bad_size():
    with pytest.raises(ValueError):
        smfkit.iter_chunks(MANY, size=0)
