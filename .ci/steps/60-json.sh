#!/usr/bin/env bash
# smfdump --json over every file of the corpus (SMFKIT_CORPUS), plus the
# example and the fuzz seeds: every line is valid UTF-8 and parses as a
# JSON object (python3's json module), the first is the header, and there
# are as many event lines as --csv writes event records (all but Header,
# Start_track and End_of_file), with the same exit status; --merge gives
# valid lines too and, for a file read cleanly, the same number of events;
# track, tick and milliseconds are the listing's, event for event, with and
# without --merge, and the milliseconds are the exact fraction rounded down;
# for SMPTE time (where the listing has no milliseconds) the fraction is the
# tick's time at the header's frame rate and ticks per frame. --no-header
# writes the same lines but the header, and a named output the same bytes
# as standard output. Copies of each file cut in half and
# with bytes flipped give valid lines as well. Skipped without python3.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v python3 >/dev/null; then
    echo "python3 not found: the JSON check is skipped"
    exit 0
fi
smfdump=${SMFDUMP:-build/default/tool/smfdump}
if [ ! -x "$smfdump" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target smfdump >/dev/null
fi
if [ -z "${SMFKIT_CORPUS:-}" ]; then
    echo "SMFKIT_CORPUS is not set: the JSON check reads the example and the fuzz seeds only"
fi

{
    ls examples/example.mid fuzz/seeds/*.mid
    if [ -n "${SMFKIT_CORPUS:-}" ]; then find "$SMFKIT_CORPUS" -type f -iname '*.mid' | sort; fi
} | python3 -c '
import concurrent.futures, json, os, re, subprocess, sys, tempfile
from fractions import Fraction

smfdump = sys.argv[1]
files = [line.rstrip("\n") for line in sys.stdin if line.strip()]

def run(args, data=None):
    p = subprocess.run([smfdump, *args], input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.returncode, p.stdout

def events(out):
    objs = []
    for n, raw in enumerate(out.decode("utf-8").splitlines(), 1):
        obj = json.loads(raw)
        if not isinstance(obj, dict):
            raise ValueError("line %d is not an object" % n)
        if n > 1 and obj["ms"] is not None:
            # ms is the exact fraction rounded down to thousandths.
            ms = re.search(r"\"ms\":([0-9.]+),", raw).group(1)
            if ms != "%d.%03d" % divmod(obj["ms_num"] * 1000 // obj["ms_den"], 1000):
                raise ValueError("line %d: ms %s, fraction %d/%d" % (n, ms, obj["ms_num"], obj["ms_den"]))
            obj["ms"] = ms
        objs.append(obj)
    if not objs or objs[0].get("type") != "header":
        raise ValueError("the first line is not the header")
    return objs[1:]

# The length of a tick in milliseconds when the division counts SMPTE
# frames (the rate 29 is 30000/1001 frames per second), else None.
def frametick(header):
    d = header["division"]
    if d >= 0 or d & 0xFF == 0:
        return None
    rate = Fraction(30000, 1001) if -(d >> 8) == 29 else Fraction(-(d >> 8))
    if Fraction(header["frames_per_second"]).limit_denominator(100) != rate.limit_denominator(100) \
            or header["ticks_per_frame"] != d & 0xFF:
        raise ValueError("header: frames per second or ticks per frame wrong")
    return 1000 / (rate * (d & 0xFF))

# Track, tick and milliseconds of each event of the listing.
def listed(out):
    return [(int(m[1]), int(m[2]), m[3]) for m in
            (re.match(r" *([0-9]+) +([0-9]+) +([0-9.]+|-)  ", line) for line in out.decode("latin-1").splitlines())
            if m]

def times(got, tick):
    if tick is None:
        return [(o["track"], o["tick"], "-" if o["ms"] is None else o["ms"]) for o in got]
    # SMPTE time: exact from the frame rate; the listing shows none.
    for o in got:
        if Fraction(o["ms_num"], o["ms_den"]) != o["tick"] * tick:
            raise ValueError("tick %d: ms %d/%d" % (o["tick"], o["ms_num"], o["ms_den"]))
    return [(o["track"], o["tick"], "-") for o in got]

def check(f):
    try:
        status, out = run(["--json", f])
        got = events(out)
        tick = frametick(json.loads(out.split(b"\n", 1)[0]))
        if run(["--json", "--no-header", f]) != (status, out.split(b"\n", 1)[1]):
            return "--no-header: not the same lines without the header"
        with tempfile.TemporaryDirectory() as d:
            named = os.path.join(d, "out.jsonl")
            nstatus, nout = run(["--json", f, named])
            written = open(named, "rb").read() if os.path.exists(named) else b""
            if (nstatus, nout) != (status, b"") or written != out:
                return "a named output differs from standard output"
        cstatus, csv = run(["--csv", f])
        records = [r for r in csv.decode("latin-1").splitlines()
                   if r.split(", ")[2:3] not in (["Header"], ["Start_track"], ["End_of_file"])]
        if status != cstatus:
            return "exit status %d, --csv %d" % (status, cstatus)
        if len(got) != len(records):
            return "%d event lines, --csv has %d event records" % (len(got), len(records))
        mstatus, mout = run(["--json", "--merge", f])
        merged = events(mout)
        if status == 0 and mstatus == 0 and len(merged) != len(got):
            return "--merge: %d event lines, %d without" % (len(merged), len(got))
        # The same times as the listing, event for event.
        if times(got, tick) != listed(run([f])[1]):
            return "track, tick or ms differ from the listing"
        if times(merged, tick) != listed(run(["--merge", f])[1]):
            return "--merge: track, tick or ms differ from the listing"
        # Damaged copies: cut in half, and every 7th byte flipped.
        data = open(f, "rb").read()
        flipped = bytes(b ^ 0xFF if i % 7 == 3 else b for i, b in enumerate(data))
        for damaged in (data[: len(data) // 2], flipped):
            for args in (["--json", "-"], ["--json", "--merge", "-"]):
                status, out = run(args, damaged)
                if out:
                    events(out)
    except ValueError as e:  # json.JSONDecodeError and UnicodeDecodeError are ValueErrors
        return str(e)
    return None

fails = 0
with concurrent.futures.ProcessPoolExecutor(min(os.cpu_count() or 1, 8)) as pool:
    for f, problem in zip(files, pool.map(check, files)):
        if problem:
            print("%s: %s" % (f, problem))
            fails += 1
print("smfdump --json: %d files and damaged copies, %d failed" % (len(files), fails))
sys.exit(1 if fails else 0)
' "$smfdump"
