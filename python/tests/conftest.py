"""Fixtures of the Python package's tests: readable byte fixtures, the corpus
(SMFKIT_CORPUS), generated files (smfbench --generate) and the built programs."""

import os
import pathlib
import subprocess

import pytest


def varlen(value):
    """A variable-length number as a file stores it."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(*events):
    """An MTrk chunk of the given event bytes (each a bytes or a list of
    ints: delta time and event), its length filled in."""
    body = b"".join(bytes(e) for e in events)
    return b"MTrk" + len(body).to_bytes(4, "big") + body


def smf(*tracks, format=1, division=96, ntracks=None):
    """A whole file: the MThd chunk, then the tracks."""
    n = len(tracks) if ntracks is None else ntracks
    header = b"MThd" + (6).to_bytes(4, "big") + format.to_bytes(2, "big") + n.to_bytes(2, "big")
    return header + division.to_bytes(2, "big") + b"".join(tracks)


EOT = [0x00, 0xFF, 0x2F, 0x00]  # end of track


def tempo(delta, microsperbeat):
    """A tempo event after delta ticks."""
    return varlen(delta) + bytes([0xFF, 0x51, 0x03]) + microsperbeat.to_bytes(3, "big")


def corpus_files():
    root = os.environ.get("SMFKIT_CORPUS")
    if not root:
        return []
    return sorted(p for p in pathlib.Path(root).rglob("*") if p.suffix.lower() in (".mid", ".midi"))


def corpus_params():
    """The corpus files as test parameters, or one skipped parameter."""
    files = corpus_files()
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip(reason="SMFKIT_CORPUS names no folder of MIDI files"))]
    return [pytest.param(f, id=f.name) for f in files]


@pytest.fixture(scope="session")
def pitchnudge():
    path = os.environ.get("SMFKIT_PITCHNUDGE")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("SMFKIT_PITCHNUDGE names no Pitchnudge program")
    return path


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Generated files: a format-1 file of 16 tracks and a format-0 file, of
    about 200 KB each, from smfbench's seeded generator."""
    bench = os.environ.get("SMFKIT_SMFBENCH")
    if not bench or not os.access(bench, os.X_OK):
        pytest.skip("SMFKIT_SMFBENCH names no smfbench program")
    d = tmp_path_factory.mktemp("generated")
    files = []
    for fmt, seed in ((1, 1), (0, 2)):
        path = d / ("gen-f%d.mid" % fmt)
        subprocess.run(
            [bench, "--generate", "200000", "-o", str(path), "--format", str(fmt), "--seed", str(seed)],
            check=True,
        )
        files.append(path)
    return files
