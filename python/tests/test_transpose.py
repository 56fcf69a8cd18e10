"""smfkit.transpose: Pitchnudge's conversion in-process, the same bytes,
status and messages; its option checks and bad inputs."""

import os
import subprocess

import pytest

import smfkit
from conftest import EOT, corpus_files, smf, track

# Five option sets: (keywords of transpose, the program's options).
OPTION_SETS = [
    ({"note": 12}, ["-note", "12"]),
    ({"note": -7, "velocity": 10}, ["-note", "-7", "-velocity", "10"]),
    ({"volume": -20, "channels": "1-4,7"}, ["-volume", "-20", "-channel", "1-4,7"]),
    ({"note": 5, "channels": [10, 2]}, ["-note", "5", "-channel", "10,2"]),
    ({"note": 127, "velocity": -127, "volume": 127}, ["-note", "127", "-velocity", "-127", "-volume", "127"]),
]
OPTION_IDS = ["note", "note+velocity", "volume on 1-4,7", "drums selected", "clamped"]

# Program lines that say what a command line left out, which transpose()
# takes as given.
DEFAULTS_LINE = "Warning: option -channel not used. Transposing channels: "


def program(pitchnudge, options, src, dst):
    """(status, stdout lines, stderr lines, output bytes or None) of the program."""
    p = subprocess.run([pitchnudge, "-q", *options, str(src), str(dst)], capture_output=True, text=True)
    out = p.stdout.splitlines()
    err = p.stderr.splitlines()
    if out and out[0] in ("1-16.", "1-9 and 11-16."):
        out = out[1:]
    if err and err[0].startswith(DEFAULTS_LINE):
        err[0] = err[0][len(DEFAULTS_LINE):]
        if not err[0]:
            err = err[1:]
    data = dst.read_bytes() if os.path.exists(dst) else None
    return p.returncode, out, err, data


def check_same_as_program(pitchnudge, tmp_path, src, keywords, options):
    ours, theirs = tmp_path / "ours.mid", tmp_path / "theirs.mid"
    for f in (ours, theirs):
        if f.exists():
            f.unlink()
    status, out, err, data = program(pitchnudge, options, src, theirs)
    result = smfkit.transpose(src, ours, strict=False, **keywords)
    assert result.status == status
    assert [t for k, t, s in result.messages if s == "stdout"] == out
    assert [t for k, t, s in result.messages if s == "stderr"] == err
    assert (ours.read_bytes() if ours.exists() else None) == data
    return result


def sources():
    files = corpus_files()
    return [pytest.param(f, id=f.name) for f in files] or [
        pytest.param(None, marks=pytest.mark.skip(reason="SMFKIT_CORPUS names no folder of MIDI files"))
    ]


@pytest.mark.parametrize("keywords, options", OPTION_SETS, ids=OPTION_IDS)
@pytest.mark.parametrize("src", sources())
def test_corpus_converts_as_the_program_does(pitchnudge, tmp_path, src, keywords, options):
    assert check_same_as_program(pitchnudge, tmp_path, src, keywords, options).status == 0


@pytest.mark.parametrize("keywords, options", OPTION_SETS, ids=OPTION_IDS)
def test_generated_files_convert_as_the_program_does(pitchnudge, generated, tmp_path, keywords, options):
    for src in generated:
        assert check_same_as_program(pitchnudge, tmp_path, src, keywords, options).status == 0


@pytest.mark.parametrize("keep", [0.3, 0.6, 0.9])
def test_cut_files_fail_as_the_program_does(pitchnudge, generated, tmp_path, keep):
    data = generated[0].read_bytes()
    cut = tmp_path / "cut.mid"
    cut.write_bytes(data[: int(len(data) * keep)])
    result = check_same_as_program(pitchnudge, tmp_path, cut, {"note": 3}, ["-note", "3"])
    assert result.status == 2
    position = [p for p, _ in result.errors if p is not None]
    assert len(position) == 1 and 0 < position[0] <= len(data) * keep


def test_result_and_warnings(tmp_path):
    src = tmp_path / "in.mid"
    src.write_bytes(smf(track([0x00, 0x99, 0x24, 0x40], [0x10, 0x90, 0x3C, 0x40], EOT)))
    result = smfkit.transpose(src, tmp_path / "out.mid", note=2, channels=10)
    assert result.ok and result.status == 0 and result.errors == []
    assert result.warnings == [(None, "Warning: notes on channel 10 (drums) are not transposed.")]
    ev = smfkit.read(tmp_path / "out.mid")
    assert [(int(e["status"]), int(e["data1"])) for e in ev[:2]] == [(0x99, 0x24), (0x90, 0x3C)]
    # The default leaves the drums out when only notes move.
    smfkit.transpose(src, tmp_path / "out.mid", note=2)
    ev = smfkit.read(tmp_path / "out.mid")
    assert [(int(e["status"]), int(e["data1"])) for e in ev[:2]] == [(0x99, 0x24), (0x90, 0x3E)]


@pytest.mark.parametrize(
    "keywords, error",
    [
        ({}, ValueError),
        ({"note": 0, "velocity": 0, "volume": 0}, ValueError),
        ({"note": 128}, ValueError),
        ({"velocity": -128}, ValueError),
        ({"note": 1.5}, TypeError),
        ({"note": "12"}, TypeError),
        ({"note": True}, TypeError),
        ({"note": 1, "channels": 17}, ValueError),
        ({"note": 1, "channels": 0}, ValueError),
        ({"note": 1, "channels": []}, ValueError),
        ({"note": 1, "channels": "1-"}, ValueError),
        ({"note": 1, "channels": "4-2"}, ValueError),
        ({"note": 1, "channels": "1,,2"}, ValueError),
        ({"note": 1, "channels": "17"}, ValueError),
        ({"note": 1, "channels": ["3"]}, ValueError),
    ],
)
def test_bad_option_values(tmp_path, keywords, error):
    with pytest.raises(error):
        smfkit.transpose(tmp_path / "in.mid", tmp_path / "out.mid", **keywords)
    assert not (tmp_path / "out.mid").exists()


def test_channel_lists_as_the_command_line_takes_them(tmp_path):
    src = tmp_path / "in.mid"
    # A note on each of the 16 channels.
    src.write_bytes(smf(track(*[[0x00, 0x90 + c, 0x40, 0x40] for c in range(16)], EOT)))
    for channels, moved in [("3", {3}), ("1,2", {1, 2}), ("1-4,7", {1, 2, 3, 4, 7}), ([16, 1], {1, 16}),
                            ("9-11", {9, 11})]:
        smfkit.transpose(src, tmp_path / "out.mid", note=1, channels=channels, strict=False)
        ev = smfkit.read(tmp_path / "out.mid")
        got = {int(e["channel"]) + 1 for e in ev if e["status"] & 0xF0 == 0x90 and e["data1"] == 0x41}
        assert got == moved, channels


@pytest.mark.parametrize(
    "name, make, error",
    [
        ("missing", lambda d: d / "missing.mid", FileNotFoundError),
        ("directory", lambda d: d, IsADirectoryError),
        ("not midi", lambda d: d / "text.mid", smfkit.MidiError),
        ("damaged", lambda d: d / "cut.mid", smfkit.MidiError),
    ],
)
def test_bad_inputs_raise_and_leave_the_output(tmp_path, name, make, error):
    (tmp_path / "text.mid").write_text("This is no MIDI file.\n")
    (tmp_path / "cut.mid").write_bytes(smf(track([0x00, 0x90, 0x3C, 0x40], [0x10, 0x80, 0x3C, 0x00], EOT))[:-6])
    out = tmp_path / "out.mid"
    out.write_bytes(b"old output")
    with pytest.raises(error):
        smfkit.transpose(make(tmp_path), out, note=1)
    assert out.read_bytes() == b"old output"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.mid", "out.mid", "text.mid"]
    result = smfkit.transpose(make(tmp_path), out, note=1, strict=False)
    assert result.status == (2 if error is smfkit.MidiError else 1)
    assert result.errors


def test_midi_error_of_a_damaged_input(tmp_path):
    src = tmp_path / "cut.mid"
    src.write_bytes(smf(track([0x00, 0x90, 0x3C, 0x40], [0x10, 0x80, 0x3C, 0x00], EOT))[:-6])
    with pytest.raises(smfkit.MidiError) as info:
        smfkit.transpose(src, tmp_path / "out.mid", note=1)
    assert (info.value.message, info.value.position, info.value.path) == ("unexpected end of file", 27, str(src))
    # strict=False keeps what was read, as the program does.
    result = smfkit.transpose(src, tmp_path / "out.mid", note=1, strict=False)
    assert result.errors == [(None, "// error: unexpected end of file"), (27, "%s: midi read error at 001B" % src)]
    assert len(smfkit.read(tmp_path / "out.mid")) == 2  # the note-on and an end of track


def test_same_file_and_unwritable_output(tmp_path):
    src = tmp_path / "in.mid"
    src.write_bytes(smf(track([0x00, 0x90, 0x3C, 0x40], EOT)))
    os.link(src, tmp_path / "link.mid")
    for dst in (src, tmp_path / "link.mid"):
        with pytest.raises(ValueError, match="cannot convert midi to same file"):
            smfkit.transpose(src, dst, note=1)
        assert smfkit.transpose(src, dst, note=1, strict=False).status == 1
    with pytest.raises(OSError):
        smfkit.transpose(src, tmp_path / "no" / "such" / "dir.mid", note=1)
    result = smfkit.transpose(src, tmp_path / "no" / "such" / "dir.mid", note=1, strict=False)
    assert result.status == 1 and "No such file or directory" in result.errors[-1][1]
