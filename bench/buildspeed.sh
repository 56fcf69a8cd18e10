#!/usr/bin/env bash
# smfbuild against csvmidi on the CSV of a generated file (16 MB, format 1,
# 16 tracks, unless BUILD_SIZE says another size in MB), whole process,
# taking turns round after round: each round runs smfbuild, then csvmidi,
# on the same CSV, each writing a file. Prints the median seconds of each,
# their ratio, the peak RSS of one run of each (from /usr/bin/time, when it
# is there), smfbuild --json on the file's JSON Lines, and whether
# smfbuild's file is byte for byte csvmidi's. Nothing is installed: without
# midicsv and csvmidi it says so and stops.
#
# usage: bench/buildspeed.sh [BUILD_DIR]      (default: build/default)
# environment: BENCH_DIR (inputs, reused; default $TMPDIR/smfkit-bench),
#   REPS (7), BUILD_SIZE (16), SHARED_BENCH (folder of gen_smf.py)
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/default}
smfbuild=$build/tool/smfbuild
smfdump=$build/tool/smfdump
shared=${SHARED_BENCH:-$root/../shared/bench}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/smfkit-bench}
reps=${REPS:-7}
size=${BUILD_SIZE:-16}

for p in "$smfbuild" "$smfdump"; do
    [ -x "$p" ] || { echo "no $p: build first, or give the build folder" >&2; exit 1; }
done
if ! command -v midicsv >/dev/null || ! command -v csvmidi >/dev/null; then
    echo "midicsv and csvmidi are not on PATH: nothing to compare with" >&2
    exit 1
fi
mkdir -p "$dir" || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/smfkit-buildspeed-XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

mid=$dir/build-$size.mid
if [ ! -s "$mid" ]; then
    if [ -f "$shared/gen_smf.py" ] && [ -x /usr/bin/python3 ]; then
        /usr/bin/python3 "$shared/gen_smf.py" --size "${size}M" -o "$mid" >/dev/null
    elif [ -x "$build/bench/smfbench" ]; then
        "$build/bench/smfbench" --generate "$size" -o "$mid" >/dev/null
    fi
fi
[ -s "$mid" ] || { echo "could not make the $size MB input" >&2; exit 1; }
csv=$dir/build-$size.csv
[ -s "$csv" ] || midicsv "$mid" "$csv"
json=$dir/build-$size.jsonl
[ -s "$json" ] || "$smfdump" --json "$mid" >"$json"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$tmp/smfbuild" >"$tmp/csvmidi" >"$tmp/json"
for ((i = 0; i < reps; i++)); do
    t0=$(now); "$smfbuild" "$csv" "$tmp/a.mid"; t1=$(now)
    csvmidi "$csv" "$tmp/b.mid"; t2=$(now)
    "$smfbuild" --json "$json" "$tmp/c.mid"; t3=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$tmp/smfbuild"
    awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }' >>"$tmp/csvmidi"
    awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }' >>"$tmp/json"
done
rss() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
    else
        echo -
    fi
}
a=$(median <"$tmp/smfbuild")
b=$(median <"$tmp/csvmidi")
c=$(median <"$tmp/json")
printf '\n%s MB file, its CSV %s MB; median of %s rounds, whole process, output to a file\n\n' \
    "$size" "$(($(stat -c %s "$csv") / 1048576))" "$reps"
printf '| command | seconds | peak RSS KB | csvmidi / this |\n|---|---|---|---|\n'
printf '| `smfbuild IN OUT` | %.3f | %s | %.2f |\n' "$a" "$(rss "$smfbuild" "$csv" "$tmp/a.mid")" "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')"
printf '| `csvmidi IN OUT` | %.3f | %s | 1.00 |\n' "$b" "$(rss csvmidi "$csv" "$tmp/b.mid")"
printf '| `smfbuild --json IN OUT` (%s MB of JSON Lines) | %.3f | %s | - |\n' \
    "$(($(stat -c %s "$json") / 1048576))" "$c" "$(rss "$smfbuild" --json "$json" "$tmp/c.mid")"
if cmp -s "$tmp/a.mid" "$tmp/b.mid"; then
    printf '\nsmfbuild writes the same bytes as csvmidi.\n'
else
    printf '\nsmfbuild and csvmidi DIFFER on %s.\n' "$csv"
fi
cmp -s "$tmp/c.mid" "$mid" && printf 'smfbuild --json gives back the original file.\n'
