#!/usr/bin/python3
"""The Python package against mido, side by side in one run.

On the generated 1 MB and 16 MB files (format 1, 16 tracks) and the corpus:
  read       smfkit.read(f)                    vs  mido.MidiFile(f) and iterating over it
  notes      smfkit.notes(f)                   vs  the same, pairing notes in Python
  transpose  smfkit.transpose(f, out, note=12) vs  mido load, change, save (bench/mido_xpose.py)
and transpose_many over SMALL small files x 12 shifts (-5..+6) on every
processor against one worker. The two sides take turns round after round
(the machine is shared and noisy); every figure is the median of its
rounds (mido's side fewer: --slow-reps, one on the 16 MB file). Every
transposition writes new files into a fresh folder, made (and the last
round's removed) before the clock starts. Then the peak RSS of a process that streams the 16 MB file with
iter_chunks against one that reads it whole.

usage: PYTHONPATH=build/default/python bench/pybench.py [--build build/default] [--reps 5]
    [--slow-reps 2] [--sizes 1,16] [--small 200] [--dir DIR]
Inputs come from ../shared/bench/gen_smf.py when it is there, else from
smfbench --generate (in the build folder); they are kept in DIR.
"""

import argparse
import glob
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time

import mido

import smfkit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def mido_read(path):
    for _ in mido.MidiFile(path, clip=True):
        pass


def mido_notes(path):
    """Notes paired first in, first out per (channel, pitch), times in seconds."""
    now = 0.0
    sounding = {}
    notes = []
    for msg in mido.MidiFile(path, clip=True):
        now += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            sounding.setdefault((msg.channel, msg.note), []).append((now, msg.velocity))
        elif msg.type in ("note_on", "note_off"):
            begun = sounding.get((msg.channel, msg.note))
            if begun:
                start, velocity = begun.pop(0)
                notes.append((msg.channel, msg.note, velocity, start, now))
    return notes


def mido_transpose(path, out):
    mid = mido.MidiFile(path, clip=True)
    for track in mid.tracks:
        for msg in track:
            if msg.type in ("note_on", "note_off") and msg.channel != 9:
                msg.note = min(127, max(0, msg.note + 12))
    mid.save(out)


def timed(fn, *args):
    t = time.perf_counter()
    fn(*args)
    return time.perf_counter() - t


def over(files, fn, *args):
    for f in files:
        fn(f, *args)


def fresh(out, name):
    """An empty folder for one round's outputs: every output is a new file,
    as when a collection is augmented (replacing a file by renaming makes
    ext4 write it out at once, which would time the disk)."""
    d = os.path.join(out, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def generate(args):
    os.makedirs(args.dir, exist_ok=True)
    gen = os.path.join(ROOT, "..", "shared", "bench", "gen_smf.py")
    bench = os.path.join(args.build, "bench", "smfbench")
    files = {}
    for size in args.sizes:
        path = os.path.join(args.dir, "gen-%dM.mid" % size)
        if not os.path.exists(path):
            if os.path.exists(gen):
                subprocess.run([sys.executable, gen, "--size", "%dM" % size, "-o", path], check=True)
            else:
                subprocess.run([bench, "--generate", "%dM" % size, "-o", path], check=True)
        files["%d MB" % size] = [path]
    small = os.path.join(args.dir, "small")
    if not os.path.isdir(small) or len(glob.glob(os.path.join(small, "*.mid"))) < args.small:
        os.makedirs(small, exist_ok=True)
        if os.path.exists(gen):
            subprocess.run([sys.executable, gen, "--count", str(args.small), "--out-dir", small], check=True)
        else:
            for k in range(args.small):
                subprocess.run([bench, "--generate", "%dK" % (20 + k % 31), "-o",
                                os.path.join(small, "s%04d.mid" % k), "--seed", str(k + 1)], check=True)
    corpus = os.environ.get("SMFKIT_CORPUS", os.path.join(ROOT, "..", "shared", "corpus"))
    readable = []
    for f in sorted(glob.glob(os.path.join(corpus, "**", "*.mid"), recursive=True)):
        try:
            mido.MidiFile(f, clip=True)
            readable.append(f)
        except Exception:
            pass  # mido cannot read it: both sides leave it out
    if readable:
        files["corpus (%d files)" % len(readable)] = readable
    return files, small


def peak_rss(code, path):
    """Peak RSS in MB of a python3 running code on path (its VmHWM: the
    getrusage figure of a child counts the parent's memory at the fork)."""
    script = "import sys, smfkit\n%s\nprint([l for l in open('/proc/self/status') if l.startswith('VmHWM')][0])" % code
    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-2]) / 1024


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--slow-reps", type=int, default=2)
    p.add_argument("--sizes", default="1,16")
    p.add_argument("--small", type=int, default=200)
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "smfkit-pybench"))
    args = p.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",")]
    files, small = generate(args)
    out = tempfile.mkdtemp(prefix="smfkit-pybench-")

    print("%-20s %-10s %12s %12s %9s" % ("input", "operation", "mido s", "smfkit s", "speed-up"))
    for name, group in files.items():
        def mido_side(d):
            for i, f in enumerate(group):
                mido_transpose(f, os.path.join(d, "%d.mid" % i))

        def our_side(d):
            for i, f in enumerate(group):
                smfkit.transpose(f, os.path.join(d, "%d.mid" % i), note=12)

        # Each side as (setup, run): the setup (a fresh folder for the
        # outputs, removing the last round's) is not timed.
        ops = [
            ("read", (None, lambda: over(group, mido_read)), (None, lambda: over(group, smfkit.read))),
            ("notes", (None, lambda: over(group, mido_notes)), (None, lambda: over(group, smfkit.notes))),
            ("transpose", (lambda: fresh(out, "m"), mido_side), (lambda: fresh(out, "s"), our_side)),
        ]

        def measure(side):
            setup, run = side
            return timed(run, *((setup(),) if setup else ()))

        slow = 1 if sum(os.path.getsize(f) for f in group) > 8 << 20 else args.slow_reps
        for op, theirs, ours in ops:
            a, b = [], []
            for r in range(args.reps):
                if r < slow:
                    a.append(measure(theirs))
                b.append(measure(ours))
            ma, mb = statistics.median(a), statistics.median(b)
            print("%-20s %-10s %12.4f %12.5f %8.0fx" % (name, op, ma, mb, ma / mb), flush=True)

    workers = len(os.sched_getaffinity(0))
    one, all_ = [], []
    for _ in range(args.reps):
        for times, n in ((one, 1), (all_, workers)):
            jobs = smfkit.shift_jobs(small, fresh(out, "many"))
            times.append(timed(smfkit.transpose_many, jobs, n))
    m1, mn = statistics.median(one), statistics.median(all_)
    print("%-20s %-10s %12.4f %12.5f %8.1fx   (%d jobs: 1 worker, then %d)" % (
        "%d small x 12" % args.small, "many", m1, mn, m1 / mn, len(jobs), workers))

    big = files.get("16 MB", files[next(iter(files))])[0]
    whole = peak_rss("ev = smfkit.read(sys.argv[1])", big)
    stream = peak_rss("n = sum(len(c) for c in smfkit.iter_chunks(sys.argv[1]))", big)
    none = peak_rss("pass", big)
    print("peak RSS on %s: read %.0f MB, iter_chunks %.0f MB (python3 with smfkit and numpy alone: %.0f MB)" % (
        os.path.basename(big), whole, stream, none))
    subprocess.run(["rm", "-rf", out])


if __name__ == "__main__":
    main()
