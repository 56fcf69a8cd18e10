"""smfkit.transpose_many and shift_jobs: many conversions on the library's
threads, each as transpose() would do it alone."""

import os

import pytest

import smfkit
from conftest import EOT, corpus_files, smf, track


def inputs(tmp_path, generated):
    """A few real or generated files, a damaged one and a missing one."""
    files = corpus_files()[:6] + list(generated)
    cut = tmp_path / "cut.mid"
    cut.write_bytes(generated[0].read_bytes()[:5000])
    return files + [cut, tmp_path / "missing.mid"]


def test_results_equal_single_calls(tmp_path, generated):
    files = inputs(tmp_path, generated)
    shifts = [-5, 3, 6]
    (tmp_path / "many").mkdir()
    (tmp_path / "one").mkdir()
    jobs = [(f, tmp_path / "many" / ("%d-%+d.mid" % (i, k)), {"note": k, "velocity": k})
            for i, f in enumerate(files) for k in shifts]
    steps = []
    results = smfkit.transpose_many(jobs, workers=4, progress=steps.append)
    assert sum(steps) == len(jobs) and all(s > 0 for s in steps)
    assert len(results) == len(jobs)
    for (src, dst, options), result in zip(jobs, results):
        alone = tmp_path / "one" / dst.name
        single = smfkit.transpose(src, alone, strict=False, **options)
        # The same result but for the output's name in the messages.
        assert (result.src, result.dst) == (str(src), str(dst))
        assert (result.status, result.errors, result.warnings) == (single.status, single.errors, single.warnings)
        assert (dst.read_bytes() if dst.exists() else None) == (alone.read_bytes() if alone.exists() else None)
    assert {r.status for r in results} == {0, 1, 2}


def test_job_forms_and_checks(tmp_path):
    src = tmp_path / "in.mid"
    src.write_bytes(smf(track([0x00, 0x90, 0x3C, 0x40], [0x10, 0x80, 0x3C, 0x00], EOT)))
    os.link(src, tmp_path / "link.mid")
    results = smfkit.transpose_many([
        (src, tmp_path / "a.mid", {"note": 1}),
        {"src": src, "dst": tmp_path / "b.mid", "velocity": -3},
        (src, tmp_path / "c.mid"),  # no increment: a copy through the library
        (src, src, {"note": 1}),  # refused: the same file
        (src, tmp_path / "link.mid", {"note": 1, "velocity": 1}),  # and under another name
    ], workers=2)
    assert [r.status for r in results] == [0, 0, 0, 1, 1]
    for refused in results[3:]:
        assert refused.errors == [(None, "cannot convert midi to same file")] and refused.warnings == []
    notes = lambda name: [(int(e["data1"]), int(e["data2"])) for e in smfkit.read(tmp_path / name)[:2]]
    assert notes("a.mid") == [(0x3D, 0x40), (0x3D, 0x00)]
    assert notes("b.mid") == [(0x3C, 0x3D), (0x3C, 0x00)]
    # A note-off of velocity 0 may be written as a note-on of velocity 0: the
    # same notes.
    assert (smfkit.notes(tmp_path / "c.mid") == smfkit.notes(src)).all()
    assert smfkit.transpose_many([]) == []
    for jobs, workers, error in [
        ([(src,)], None, ValueError),
        ([(src, tmp_path / "x.mid", {"note": 200})], None, ValueError),
        ([(src, tmp_path / "x.mid", {"strict": True})], None, TypeError),
        ([(src, tmp_path / "x.mid", {"pitch": 1})], None, TypeError),
        ([(src, tmp_path / "x.mid")], 0, ValueError),
    ]:
        with pytest.raises(error):
            smfkit.transpose_many(jobs, workers=workers)
        assert not (tmp_path / "x.mid").exists()


def test_an_exception_from_progress_stops_the_jobs(tmp_path, generated):
    jobs = [(generated[0], tmp_path / ("%d.mid" % k), {"note": 1}) for k in range(200)]

    def progress(n):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        smfkit.transpose_many(jobs, workers=2, progress=progress)
    assert len(list(tmp_path.glob("*.mid"))) < len(jobs)
    assert not list(tmp_path.glob(".*"))  # no temporary file left behind


def test_shift_jobs_cover_a_tree(tmp_path):
    song = smf(track([0x00, 0x90, 0x3C, 0x40], [0x10, 0x80, 0x3C, 0x00], EOT))
    (tmp_path / "in" / "sub").mkdir(parents=True)
    (tmp_path / "in" / "a.mid").write_bytes(song)
    (tmp_path / "in" / "sub" / "b.MIDI").write_bytes(song)
    (tmp_path / "in" / "notes.txt").write_text("not a MIDI file")
    jobs = smfkit.shift_jobs(tmp_path / "in", tmp_path / "out", velocity=2)
    assert len(jobs) == 24
    names = sorted(os.path.relpath(dst, tmp_path / "out") for _, dst, _ in jobs)
    assert names[:3] == ["a+0.mid", "a+1.mid", "a+2.mid"]
    assert "sub/b-5.mid" in names and "sub/b+6.mid" in names
    assert {o["note"] for _, _, o in jobs} == set(range(-5, 7))
    assert all(o["velocity"] == 2 for _, _, o in jobs)
    results = smfkit.transpose_many(jobs)
    assert all(r.ok for r in results)
    ev = smfkit.read(tmp_path / "out" / "sub" / "b-5.mid")
    assert (int(ev["data1"][0]), int(ev["data2"][0])) == (0x3C - 5, 0x42)
