#!/usr/bin/env bash
# Side-by-side timing of `Pitchnudge -q -note 12` against its alternatives,
# in one run, on the same inputs (the quick commands and the small-file
# batches take turns round after round):
#   cat in > out                       the cost of moving the bytes at all
#   floor xpose (../shared/bench)      one pass in memory, the physical floor
#   a short mido script                (bench/mido_xpose.py, when /usr/bin/python3 has mido)
#   midicsv | awk | csvmidi            (when midicsv and csvmidi are on PATH)
# on files of 1, 16 and 64 MB (format 1, 16 tracks) and a batch of small
# files run one process per file; then the library's in-process paths
# (smfbench) on the 64 MB file. Every figure is the median of several runs;
# peak RSS comes from one run under /usr/bin/time -v, when it is there.
# Then the merged read against the plain read on 16 MB files of 16 to
# 16384 tracks (MERGE_TRACKS), with its peak RSS. Last, smfdump's listings
# (CSV, the plain listing, JSON Lines) against midicsv on the DUMP_SIZE MB
# file, to /dev/null and to a file, taking turns round after round, and
# whether the CSV is byte for byte midicsv's.
# Nothing is installed: what is missing is skipped.
#
# usage: bench/compare.sh [BUILD_DIR]      (default: build/default)
# environment: BENCH_DIR (inputs, reused; default $TMPDIR/smfkit-bench),
#   REPS (5), SLOW_REPS (3, for mido and the pipeline), SIZES ("1 16 64"),
#   SMALL (200), MIDO_MAX (16: the largest size in MB given to mido),
#   PITCHNUDGE (the executable), SHARED_BENCH (folder of gen_smf.py, floor.c),
#   MERGE_TRACKS ("16 256 2048 16384"), DUMP_SIZE (16), SMFDUMP (the
#   smfdump executable), OLD_PITCHNUDGE (an earlier build's executable,
#   timed in turns with the others, to show that a change is no slower)
# The results also go, one row per measurement, to $BENCH_DIR/results.tsv,
# which bench/chart.py turns into a chart.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/default}
pn=${PITCHNUDGE:-$build/tool/Pitchnudge}
oldpn=${OLD_PITCHNUDGE:-}
smfdump=${SMFDUMP:-$build/tool/smfdump}
smfbench=$build/bench/smfbench
shared=${SHARED_BENCH:-$root/../shared/bench}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/smfkit-bench}
reps=${REPS:-5}
slowreps=${SLOW_REPS:-3}
sizes=${SIZES:-1 16 64}
small=${SMALL:-200}
midomax=${MIDO_MAX:-16}

if [ ! -x "$pn" ]; then
    echo "no Pitchnudge at $pn: build first, or give the build folder" >&2
    exit 1
fi
mkdir -p "$dir" || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/smfkit-compare-XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
results=$dir/results.tsv
printf 'size_mb\tcommand\tmedian_s\tmb_per_s\trss_kb\n' >"$results"

note() { printf '%s\n' "$*" >&2; }

# --- inputs ---------------------------------------------------------------
gen=""
if [ -f "$shared/gen_smf.py" ] && command -v python3 >/dev/null; then
    gen=python
elif [ -x "$smfbench" ]; then
    gen=smfbench
else
    echo "no generator: neither $shared/gen_smf.py nor $smfbench" >&2
    exit 1
fi

input() {  # size in MB -> path of the generated file
    local f=$dir/in-$1M.mid
    if [ ! -s "$f" ]; then
        note "generating $f ($gen)"
        if [ $gen = python ]; then
            python3 "$shared/gen_smf.py" --size "$1M" -o "$f.part" && mv "$f.part" "$f"
        else
            "$smfbench" --generate "$1M" -o "$f.part" && mv "$f.part" "$f"
        fi
    fi
    echo "$f"
}

smalldir=$dir/small-$small
if [ "$(ls "$smalldir" 2>/dev/null | wc -l)" -ne "$small" ]; then
    rm -rf "$smalldir"
    note "generating $small small files in $smalldir ($gen)"
    if [ $gen = python ]; then
        python3 "$shared/gen_smf.py" --count "$small" --out-dir "$smalldir"
    else
        "$smfbench" --count "$small" --out-dir "$smalldir"
    fi
fi

# --- the alternatives -------------------------------------------------------
floor=""
if [ -f "$shared/floor.c" ] && command -v cc >/dev/null; then
    cc -O2 -o "$tmp/floor" "$shared/floor.c" && floor=$tmp/floor
fi
[ -n "$floor" ] || note "skipping the floor: no $shared/floor.c or no cc"

mido=""
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import mido' 2>/dev/null; then
    mido=yes
else
    note "skipping mido: /usr/bin/python3 cannot import mido"
fi

pipeline=""
if command -v midicsv >/dev/null && command -v csvmidi >/dev/null && command -v awk >/dev/null; then
    pipeline=yes
else
    note "skipping midicsv | awk | csvmidi: not on PATH"
fi

timev=""
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
    timev=/usr/bin/time
else
    note "no GNU /usr/bin/time: peak RSS not measured"
fi

# The awk step: notes on every channel but 10 (9 in midicsv) up an octave.
transpose='BEGIN { FS = OFS = ", " }
($3 == "Note_on_c" || $3 == "Note_off_c") && $4 != 9 { $5 = $5 + 12 > 127 ? 127 : $5 + 12 }
{ print }'

# --- measuring --------------------------------------------------------------
now() { date +%s%N; }  # nanoseconds
secsince() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run OUT CMD...: the command with its standard output into OUT
run() {
    local out=$1
    shift
    "$@" >"$out" 2>/dev/null </dev/null
}

# once OUT CMD...: the wall time of one run, in seconds
once() {
    local out=$1 t0 t1
    shift
    t0=$(now)
    run "$out" "$@"
    t1=$(now)
    secsince "$t0" "$t1"
}

# peak OUT CMD...: sets rss (KB, from a run under /usr/bin/time -v, or "")
peak() {
    local out=$1
    shift
    rss=""
    if [ -n "$timev" ]; then
        "$timev" -v -o "$tmp/rusage" "$@" >"$out" 2>/dev/null </dev/null
        rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/rusage")
    fi
}

# measure N OUT CMD...: sets secs (median wall time of N runs) and rss
measure() {
    local n=$1 out=$2 i
    shift 2
    local list=""
    for ((i = 0; i < n; i++)); do
        list="$list$(once "$out" "$@")"$'\n'
    done
    secs=$(printf '%s' "$list" | median)
    peak "$out" "$@"
}

# onefast C IN OUT [once|peak]: one run of the fast command C (cat, floor,
# pitchnudge) on IN, timed or under /usr/bin/time
onefast() {
    local how=${4:-once}
    case $1 in
    cat) $how "$3" cat "$2" ;;
    floor) $how /dev/null "$floor" xpose "$2" "$3" ;;
    pitchnudge) $how /dev/null "$pn" -q -note 12 "$2" "$3" ;;
    oldpitchnudge) $how /dev/null "$oldpn" -q -note 12 "$2" "$3" ;;
    esac
}

mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }

printf '| size | command | median s | MB/s | peak RSS | vs floor |\n'
printf '|---|---|---|---|---|---|\n'

declare -A best
for size in $sizes; do
    in=$(input "$size") || exit 1
    bytes=$(stat -c %s "$in")
    out=$tmp/out.mid
    floorsecs=""
    rows=()
    # The fast commands take turns, round after round, so that a change in
    # the machine's load falls on all of them alike.
    fast=(cat pitchnudge)
    [ -n "$floor" ] && fast=(cat floor pitchnudge)
    [ -n "$oldpn" ] && fast+=(oldpitchnudge)
    declare -A lists=()
    for ((i = 0; i < reps; i++)); do
        for c in "${fast[@]}"; do
            lists[$c]="${lists[$c]:-}$(onefast "$c" "$in" "$out")"$'\n'
        done
    done
    cmds=(cat floor pitchnudge oldpitchnudge mido pipeline)
    for c in "${cmds[@]}"; do
        case $c in
        cat | floor | pitchnudge | oldpitchnudge)
            [ -n "${lists[$c]:-}" ] || continue
            secs=$(printf '%s' "${lists[$c]}" | median)
            onefast "$c" "$in" "$out" peak ;;
        mido)
            [ -n "$mido" ] && [ "$size" -le "$midomax" ] || continue
            measure "$slowreps" /dev/null /usr/bin/python3 "$here/mido_xpose.py" "$in" "$out" ;;
        pipeline)
            [ -n "$pipeline" ] || continue
            measure "$slowreps" /dev/null sh -c 'midicsv "$1" | awk "$3" | csvmidi >"$2"' sh "$in" "$out" "$transpose" ;;
        esac
        [ $c = floor ] && floorsecs=$secs
        best[$size,$c]=$secs
        best[$size,$c,rss]=$rss
        mbps=$(awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.1f", b / 1048576 / s }')
        printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$c" "$secs" "$mbps" "$rss" >>"$results"
        rows+=("$c|$secs|$mbps|$rss")
    done
    for r in "${rows[@]}"; do
        IFS='|' read -r c secs mbps rss <<<"$r"
        case $c in
        cat) name='`cat in > out`' ;;
        floor) name='floor xpose' ;;
        pitchnudge) name='`Pitchnudge -q -note 12`' ;;
        oldpitchnudge) name='earlier `Pitchnudge -q -note 12`' ;;
        mido) name='mido script' ;;
        pipeline) name='midicsv \| awk \| csvmidi' ;;
        esac
        ratio=""
        [ -n "$floorsecs" ] && ratio=$(awk -v a="$secs" -v b="$floorsecs" 'BEGIN { printf "%.2fx", a / b }')
        rsstext=""
        [ -n "$rss" ] && rsstext=$(awk -v k="$rss" 'BEGIN { printf "%.1f MB", k / 1024 }')
        printf '| %s MB | %s | %.4f | %s | %s | %s |\n' "$size" "$name" "$secs" "$mbps" "$rsstext" "$ratio"
    done
done

# --- many small files, one process each --------------------------------------
files=("$smalldir"/*.mid)
total=$(cat "${files[@]}" | wc -c)
mkdir -p "$tmp/small"
batch() {  # cat|pitchnudge|oldpitchnudge
    local f exe=$pn
    [ "$1" = oldpitchnudge ] && exe=$oldpn
    for f in "${files[@]}"; do
        if [ "$1" = cat ]; then
            cat "$f" >"$tmp/small/${f##*/}"
        else
            "$exe" -q -note 12 "$f" "$tmp/small/${f##*/}" >/dev/null 2>&1
        fi
    done
}
batchcmds=(cat pitchnudge)
[ -n "$oldpn" ] && batchcmds+=(oldpitchnudge)
declare -A batchsecs batchlists
for ((i = 0; i < reps; i++)); do  # in turns, as above
    for c in "${batchcmds[@]}"; do
        t0=$(now)
        batch $c
        t1=$(now)
        batchlists[$c]="${batchlists[$c]:-}$(secsince "$t0" "$t1")"$'\n'
    done
done
for c in "${batchcmds[@]}"; do
    batchsecs[$c]=$(printf '%s' "${batchlists[$c]}" | median)
    printf 'small\t%s\t%s\t\t\n' "$c" "${batchsecs[$c]}" >>"$results"
done
printf '\n| %d small files (%s MB), one process each | median s | per file | vs cat |\n' "$small" "$(mb "$total")"
printf '|---|---|---|---|\n'
for c in "${batchcmds[@]}"; do
    s=${batchsecs[$c]}
    name='`cat in > out`'
    [ $c = pitchnudge ] && name='`Pitchnudge -q -note 12`'
    [ $c = oldpitchnudge ] && name='earlier `Pitchnudge -q -note 12`'
    printf '| %s | %.3f | %.2f ms | %s |\n' "$name" "$s" "$(awk -v s="$s" -v n="$small" 'BEGIN { print s / n * 1000 }')" \
        "$(awk -v a="$s" -v b="${batchsecs[cat]}" 'BEGIN { printf "%.2fx", a / b }')"
done

# --- the library in-process ---------------------------------------------------
largest=${sizes##* }
if [ -x "$smfbench" ]; then
    printf '\nIn-process (smfbench) on the %s MB file:\n\n```\n' "$largest"
    "$smfbench" --files "$(input "$largest")" --reps "$reps" | tee "$tmp/inprocess"
    printf '```\n'
fi

# --- the merged read at many track counts ------------------------------------
# 16 MB files of MERGE_TRACKS tracks from smfbench --generate: the merged
# read against a plain read of the same file (taking turns in smfbench),
# and the merged read's peak RSS from one run of it alone, against its
# bound of 4 MB plus 100 bytes per track.
if [ -x "$smfbench" ]; then
    printf '\n| tracks | plain read s | merged read s | merged / plain | target | merged peak RSS | RSS bound |\n'
    printf '|---|---|---|---|---|---|---|\n'
    for n in ${MERGE_TRACKS:-16 256 2048 16384}; do
        f=$dir/merge-16M-${n}t.mid
        if [ ! -s "$f" ]; then
            note "generating $f (smfbench)"
            "$smfbench" --generate 16M --tracks "$n" -o "$f.part" && mv "$f.part" "$f"
        fi
        "$smfbench" --files "$f" --paths read,merged --reps "$reps" >"$tmp/merge" 2>/dev/null
        plain=$(awk '$4 == "read" { print $5 }' "$tmp/merge")
        merged=$(awk '$4 == "merged" { print $5 }' "$tmp/merge")
        case $n in 16) target=2.5x ;; 256) target=3.5x ;; 2048) target=4x ;; 16384) target=5x ;; *) target="" ;; esac
        peak /dev/null "$smfbench" --files "$f" --paths merged --reps 1
        rsstext=""
        [ -n "$rss" ] && rsstext=$(awk -v k="$rss" 'BEGIN { printf "%.2f MB", k / 1024 }')
        printf 'merge-%s\tmerged\t%s\t\t%s\n' "$n" "$merged" "$rss" >>"$results"
        printf '| %s | %.4f | %.4f | %s | %s | %s | %s |\n' "$n" "$plain" "$merged" \
            "$(awk -v a="$merged" -v b="$plain" 'BEGIN { printf "%.2fx", a / b }')" "$target" "$rsstext" \
            "$(awk -v n="$n" 'BEGIN { printf "%.2f MB", (4 * 1048576 + 100 * n) / 1048576 }')"
    done
fi

# --- smfdump against midicsv ----------------------------------------------------
# Each listing of the same file, once to /dev/null (the cost of making the
# text) and once to a file (the cost of storing it too), all of them in turn
# in each round.
dumpsize=${DUMP_SIZE:-16}
declare -A dumpsecs
if [ -x "$smfdump" ]; then
    din=$(input "$dumpsize") || exit 1
    dumps=(csv listing json)
    command -v midicsv >/dev/null && dumps=(midicsv "${dumps[@]}")
    dumpcmd() {  # name -> the command line
        case $1 in
        midicsv) echo midicsv ;;
        csv) echo "$smfdump --csv" ;;
        listing) echo "$smfdump" ;;
        json) echo "$smfdump --json" ;;
        esac
    }
    declare -A dlists=()
    for ((i = 0; i < reps; i++)); do
        for c in "${dumps[@]}"; do
            for to in null file; do
                o=/dev/null
                [ $to = file ] && o=$tmp/dump.txt
                # shellcheck disable=SC2046
                dlists[$c,$to]="${dlists[$c,$to]:-}$(once "$o" $(dumpcmd "$c") "$din")"$'\n'
            done
        done
    done
    printf '\n| %s MB file: listing | to /dev/null s | to a file s | output MB | midicsv / this, to a file |\n' "$dumpsize"
    printf '|---|---|---|---|---|\n'
    for c in "${dumps[@]}"; do
        for to in null file; do
            dumpsecs[$c,$to]=$(printf '%s' "${dlists[$c,$to]}" | median)
        done
        # shellcheck disable=SC2046
        outmb=$(mb "$($(dumpcmd "$c") "$din" 2>/dev/null | wc -c)")
        vs=""
        [ -n "${dumpsecs[midicsv,file]:-}" ] &&
            vs=$(awk -v a="${dumpsecs[midicsv,file]}" -v b="${dumpsecs[$c,file]}" 'BEGIN { printf "%.2f", a / b }')
        printf 'dump-%s\t%s\t%s\t\t\n' "$dumpsize" "$c" "${dumpsecs[$c,file]}" >>"$results"
        printf '| `%s` | %.4f | %.4f | %s | %s |\n' "$(dumpcmd "$c" | sed "s|$smfdump|smfdump|")" \
            "${dumpsecs[$c,null]}" "${dumpsecs[$c,file]}" "$outmb" "$vs"
    done
    if command -v midicsv >/dev/null; then
        if cmp -s <(midicsv "$din") <("$smfdump" --csv "$din"); then
            printf '\n`smfdump --csv` writes the same bytes as midicsv.\n'
        else
            printf '\n`smfdump --csv` and midicsv DIFFER on %s.\n' "$din"
        fi
    fi
else
    note "skipping smfdump: no $smfdump"
fi

# --- the targets --------------------------------------------------------------
# Each goal beside what this run measured.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }
met() {  # VALUE OP LIMIT -> yes|no|n/a
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { if (op == "none") print "-"; else if (v == "n/a" || v == "") print "n/a";
        else if (op == "<=") print (v + 0 <= l + 0 ? "yes" : "no"); else print (v + 0 >= l + 0 ? "yes" : "no") }'
}
target() {  # WHAT GOAL VALUE OP LIMIT
    printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$(met "$3" "$4" "$5")"
}
printf '\n| target | goal | this run | met |\n|---|---|---|---|\n'
conv=$(ratio "${best[$largest,pitchnudge]:-}" "${best[$largest,floor]:-}")
target "conversion on the $largest MB file, x floor" "at most 1.4" "$conv" "<=" 1.4
rss=${best[$largest,pitchnudge,rss]:-}
rssmb=n/a
[ -n "$rss" ] && rssmb=$(awk -v k="$rss" 'BEGIN { printf "%.2f", k / 1024 }')
target "conversion's peak RSS on the $largest MB file, MB" "under 2" "$rssmb" "<=" 1.99
for size in $sizes; do
    [ "$size" = "$largest" ] && continue
    target "conversion on the $size MB file, x floor" "no slower than before (OLD_PITCHNUDGE)" \
        "$(ratio "${best[$size,pitchnudge]:-}" "${best[$size,floor]:-}")" none 0
done
target "$small small files, one process each, x cat" "at most 1.2" \
    "$(ratio "${batchsecs[pitchnudge]}" "${batchsecs[cat]}")" "<=" 1.2
if [ -n "$oldpn" ]; then
    for size in $sizes; do
        target "conversion on the $size MB file, x the earlier build" "at most 1" \
            "$(ratio "${best[$size,pitchnudge]:-}" "${best[$size,oldpitchnudge]:-}")" "<=" 1.02
    done
    target "$small small files, x the earlier build" "at most 1" \
        "$(ratio "${batchsecs[pitchnudge]}" "${batchsecs[oldpitchnudge]}")" "<=" 1.02
fi
readrate=n/a
[ -s "$tmp/inprocess" ] && readrate=$(awk '$4 == "read" { print $7 }' "$tmp/inprocess")
target "plain read in-process on the $largest MB file, million events/s" "at least 100" "${readrate:-n/a}" ">=" 100
if [ -n "${dumpsecs[midicsv,null]:-}" ]; then
    for to in null file; do
        target "midicsv / \`smfdump --csv\` on the $dumpsize MB file, to $([ $to = null ] && echo /dev/null || echo a file)" \
            "at least 3" "$(ratio "${dumpsecs[midicsv,$to]}" "${dumpsecs[csv,$to]}")" ">=" 3
        target "midicsv / \`smfdump\` (the listing), to $([ $to = null ] && echo /dev/null || echo a file)" \
            "likewise fast" "$(ratio "${dumpsecs[midicsv,$to]}" "${dumpsecs[listing,$to]}")" ">=" 3
    done
fi
if [ -n "${best[$largest,pipeline]:-}" ]; then
    printf '\nOn the %s MB file the midicsv pipeline takes %s times as long as Pitchnudge.\n' "$largest" \
        "$(ratio "${best[$largest,pipeline]}" "${best[$largest,pitchnudge]}")"
fi
if [ -n "${best[$midomax,mido]:-}" ]; then
    printf 'On the %s MB file: mido / Pitchnudge = %s.\n' "$midomax" \
        "$(ratio "${best[$midomax,mido]}" "${best[$midomax,pitchnudge]}")"
fi
