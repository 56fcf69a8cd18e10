"""The dask.distributed example on a local cluster of two worker processes:
the same files as transpose_many on this process."""

import importlib.util
import os
import pathlib

import pytest

import smfkit
from conftest import EOT, smf, track

distributed = pytest.importorskip("distributed")

EXAMPLE = pathlib.Path(os.environ.get("SMFKIT_SOURCE_DIR", pathlib.Path(__file__).parents[2])) / "python" / \
    "examples" / "dask_transpose.py"


def load_example():
    spec = importlib.util.spec_from_file_location("dask_transpose", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_collection_on_two_worker_processes(tmp_path):
    example = load_example()
    (tmp_path / "in" / "sub").mkdir(parents=True)
    for i, name in enumerate(["a.mid", "b.mid", "sub/c.mid"]):
        (tmp_path / "in" / name).write_bytes(smf(track(
            [0x00, 0x90 + i, 0x3C, 0x40],  # note-on c4
            [0x10, 0x80 + i, 0x3C, 0x00],  # its note-off
            EOT,
        )))
    (tmp_path / "in" / "d.mid").write_bytes(b"damaged")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                       death_timeout=30)
    try:
        with distributed.Client(cluster, timeout=30) as client:
            results = example.transpose_collection(client, tmp_path / "in", tmp_path / "out", batch=5, threads=2,
                                                   timeout=60)
            # Both worker processes took part.
            assert len(client.scheduler_info()["workers"]) == 2
    finally:
        cluster.close()
    jobs = smfkit.shift_jobs(tmp_path / "in", tmp_path / "here")
    expected = smfkit.transpose_many(jobs)
    assert len(results) == len(expected) == 48
    assert [r.status for r in results] == [r.status for r in expected]
    assert {r.status for r in results} == {0, 2}
    for r, e in zip(results, expected):
        assert os.path.relpath(r.dst, tmp_path / "out") == os.path.relpath(e.dst, tmp_path / "here")
        assert pathlib.Path(r.dst).exists() == pathlib.Path(e.dst).exists()
        if pathlib.Path(e.dst).exists():
            assert pathlib.Path(r.dst).read_bytes() == pathlib.Path(e.dst).read_bytes()


def test_command_line_reports_failures(tmp_path, capsys):
    example = load_example()
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "d.mid").write_bytes(b"damaged")
    assert example.main([str(tmp_path / "in"), str(tmp_path / "out"), "--workers", "1", "--threads", "1"]) == 1
    out = capsys.readouterr().out
    assert out.count("status 2") == 12 and out.endswith("0 files written, 12 failed\n")
