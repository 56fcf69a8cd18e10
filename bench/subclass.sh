#!/usr/bin/env bash
# Whole-process times of a program's reader classes and of the modern API
# (File::events and File::merged), plain and merged, on generated files of
# 16, 256, 2048 and 16384 tracks (TRACKS, if set) of 16 MB each (SIZE, in
# smfbench's units, if set), the classes and builds taking turns round after
# round; the median of REPS rounds (9 unless set) and the peak RSS of one
# merged run per file.
#
#   bench/subclass.sh NEW_SUBCLASSBENCH [OLD_SUBCLASSBENCH]
#
# OLD_SUBCLASSBENCH is bench/subclassbench.cpp built against an earlier
# build of the library (the source uses only what both have):
#   g++ -std=c++17 -O3 -DNDEBUG -I OLD_SRC bench/subclassbench.cpp OLD_BUILD/smfkit/libsmfkit.a -o old
# The files come from smfbench (next to NEW_SUBCLASSBENCH) into $TMPDIR.
set -euo pipefail
new=$1
old=${2:-}
reps=${REPS:-9}
tracks=${TRACKS:-16 256 2048 16384}
size=${SIZE:-16M}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
smfbench=$(dirname "$new")/smfbench
classes="natural-plain bound-plain modern-plain natural-merged bound-merged modern-merged"
builds="new"
[ -n "$old" ] && builds="new old"
declare -A bin=([new]=$new [old]=$old)

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for n in $tracks; do
    "$smfbench" --generate "$size" --tracks "$n" -o "$dir/t$n.mid" >/dev/null
    for b in $builds; do
        for c in $classes; do
            # The same sum from every class and build (plain and merged apart, as
            # their clocks differ), or the timing means nothing.
            "${bin[$b]}" "$c" "$dir/t$n.mid" >"$dir/out.$b.$c" || true
            ref=$dir/out.new.natural-${c#*-}
            cmp -s "$dir/out.$b.$c" "$ref" ||
                { echo "$b $c: other events than new natural-${c#*-} on $n tracks" >&2; exit 1; }
        done
    done
    for ((r = 0; r < reps; r++)); do
        for b in $builds; do
            for c in $classes; do
                t0=$(now)
                "${bin[$b]}" "$c" "$dir/t$n.mid" >/dev/null || true
                t1=$(now)
                echo "$t0 $t1" | awk '{ printf "%.6f\n", $2 - $1 }' >>"$dir/times.$n.$b.$c"
            done
        done
    done
    for b in $builds; do
        for c in $classes; do
            median <"$dir/times.$n.$b.$c" >"$dir/med.$n.$b.$c"
        done
        /usr/bin/time -f %M "${bin[$b]}" natural-merged "$dir/t$n.mid" 2>"$dir/rss.$n.$b" >/dev/null || true
    done
done

printf '| tracks | build | natural plain s | bound plain s | modern plain s | natural/bound | natural/modern | natural merged s | bound merged s | modern merged s | merged/plain natural | merged/plain bound | target | natural merged peak RSS | 4 MB + 100 B/track |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
declare -A goal=([16]=2.5 [256]=3.5 [2048]=4 [16384]=5)
for n in $tracks; do
    for b in $builds; do
        np=$(cat "$dir/med.$n.$b.natural-plain"); bp=$(cat "$dir/med.$n.$b.bound-plain")
        mp=$(cat "$dir/med.$n.$b.modern-plain")
        nm=$(cat "$dir/med.$n.$b.natural-merged"); bm=$(cat "$dir/med.$n.$b.bound-merged")
        mm=$(cat "$dir/med.$n.$b.modern-merged")
        rss=$(tail -1 "$dir/rss.$n.$b")
        awk -v n="$n" -v b="$b" -v np="$np" -v bp="$bp" -v mp="$mp" -v nm="$nm" -v bm="$bm" -v mm="$mm" \
            -v rss="$rss" -v g="${goal[$n]:-}" \
            'BEGIN { printf "| %d | %s | %.4f | %.4f | %.4f | %.2fx | %.2fx | %.4f | %.4f | %.4f | %.2fx | %.2fx | %sx | %.2f MB | %.2f MB |\n",
                     n, b, np, bp, mp, np / bp, np / mp, nm, bm, mm, nm / np, bm / bp, g, rss / 1024,
                     (4 * 1048576 + 100 * n) / 1048576 }'
    done
done
