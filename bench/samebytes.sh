#!/usr/bin/env bash
# Runs two builds of Pitchnudge and smfdump over the same inputs and reports
# every difference in output file bytes, standard output, standard error
# and exit status. Used to show that a change of structure changes nothing.
#
# usage: bench/samebytes.sh OLD_BUILD NEW_BUILD INPUT_DIR
# environment: JOBS (parallel runs, default 4)
set -u
old=$1 new=$2 inputs=$3
jobs=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/samebytes-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export old new work

one() {
    f=$1
    base=$(basename "$f")
    status=0
    i=0
    for opts in "-q -note 12" "-note -7 -velocity 20" "-q -volume -30 -channel 10" \
                "-channel 1 -channel 3 -note 127 -velocity -127 -volume 127" "-q"; do
        i=$((i + 1))
        for side in old new; do
            dir=$work/$side/$base.$i
            mkdir -p "$dir"
            bin=${!side}
            (cd "$dir" && "$bin/tool/Pitchnudge" $opts "$f" out.mid >stdout 2>stderr; echo $? >rc)
        done
        if ! diff -r "$work/old/$base.$i" "$work/new/$base.$i" >/dev/null; then
            echo "DIFF Pitchnudge $opts $f"; status=1
        fi
        rm -rf "$work/old/$base.$i" "$work/new/$base.$i"
    done
    for mode in "" --merge --csv --json "--merge --csv" "--merge --json"; do
        a=$(cd "$work" && "$old/tool/smfdump" $mode "$f" 2>&1; echo "rc=$?")
        b=$(cd "$work" && "$new/tool/smfdump" $mode "$f" 2>&1; echo "rc=$?")
        if [ "$a" != "$b" ]; then echo "DIFF smfdump $mode $f"; status=1; fi
        # stdout and stderr apart too
        a=$("$old/tool/smfdump" $mode "$f" 2>/dev/null | md5sum)
        b=$("$new/tool/smfdump" $mode "$f" 2>/dev/null | md5sum)
        if [ "$a" != "$b" ]; then echo "DIFF smfdump stdout $mode $f"; status=1; fi
    done
    return $status
}
export -f one
count=$(find "$inputs" -type f | wc -l)
if find "$inputs" -type f -print0 | sort -z | xargs -0 -n 1 -P "$jobs" bash -c 'one "$0"'; then
    echo "same: $count inputs, 5 option sets, 6 dump modes"
else
    echo "DIFFERENCES FOUND"; exit 1
fi
