#!/usr/bin/python3
"""Transposes a whole collection on a dask.distributed cluster.

Every MIDI file below DIR is transposed by each of -5..+6 semitones into
OUTDIR/NAME+k.mid (smfkit.shift_jobs). The jobs go to the cluster's
workers in batches; each worker runs its batch with smfkit.transpose_many
on the library's threads (all the processors it may use, or --threads), so
one dask worker per machine is enough.

    dask_transpose.py DIR OUTDIR                       # a local cluster of 2 worker processes
    dask_transpose.py DIR OUTDIR --workers 8           # ... of 8
    dask_transpose.py DIR OUTDIR --scheduler tcp://head:8786

On a real cluster: start a scheduler (`dask-scheduler`) and on every
machine one worker (`dask-worker tcp://head:8786 --nthreads 1`), each with
smfkit installed for its python3 and DIR and OUTDIR on a file system that
every machine sees under the same path (NFS, a cluster file system); then
run this script anywhere with --scheduler. The client only lists DIR and
makes OUTDIR's folders; the workers read and write the files.

Prints one line per failed job and a summary; exits with 1 when a job failed.
"""

import argparse
import functools
import sys

import smfkit


def transpose_collection(client, directory, outdir, shifts=range(-5, 7), batch=64, threads=None, timeout=None):
    """Runs the shift jobs of directory on the cluster behind client.

    Returns one smfkit.TransposeResult per job, in the order of
    smfkit.shift_jobs(directory, outdir, shifts). batch: jobs per task (a
    task of many small files amortises the cluster's overhead of a few ms a
    task); threads: transpose_many's workers on each machine (None: all its
    processors); timeout: seconds to wait for the results (None: no limit).
    """
    from distributed import wait

    jobs = smfkit.shift_jobs(directory, outdir, shifts)
    batches = [jobs[i : i + batch] for i in range(0, len(jobs), batch)]
    # transpose_many itself is the task: every worker imports it from its
    # own smfkit, so nothing of this script has to reach the workers.
    run = functools.partial(smfkit.transpose_many, workers=threads)
    futures = client.map(run, batches, pure=False)
    wait(futures, timeout=timeout)
    return [result for part in client.gather(futures) for result in part]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory")
    parser.add_argument("outdir")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--threads", type=int, help="conversion threads per worker (default: all processors)")
    parser.add_argument("--batch", type=int, default=64, help="jobs per task")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = transpose_collection(client, args.directory, args.outdir, batch=args.batch,
                                       threads=args.threads)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = [r for r in results if not r.ok]
    for r in failed:
        print("%s -> %s: status %d: %s" % (r.src, r.dst, r.status, r.errors[-1][1] if r.errors else ""))
    print("%d files written, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
