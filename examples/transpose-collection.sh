#!/usr/bin/env bash
# Runs Pitchnudge over every MIDI file below a folder, as many at a time as
# there are cores, writing each result to the same relative path below the
# output folder. Files that fail are listed with their exit status.
#
#   transpose-collection.sh indir outdir [Pitchnudge options]
#
# The options default to "-note 12". PITCHNUDGE names the program (default:
# Pitchnudge on PATH); JOBS the number of runs at a time (default: nproc).
# A file that fails leaves no output (Pitchnudge keeps a partial one only
# when the input's header was read; such files are listed too).
# Exit status: 0 when every file converted cleanly, 1 when any failed (they
# are in outdir/failed.txt, one "status<TAB>file" line each), 2 for usage:
# wrong arguments, an input folder that is not there, options Pitchnudge
# refuses or no Pitchnudge to run (each said once).
set -euo pipefail

usage() {
    echo "usage: $0 indir outdir [Pitchnudge options]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
if [ ! -d "$1" ]; then
    echo "$0: $1: no such folder" >&2
    usage
fi
indir=$(realpath -e -- "$1")
outdir=$(realpath -m -- "$2")
shift 2
opts=("$@")
[ ${#opts[@]} -gt 0 ] || opts=(-note 12)
pitchnudge=${PITCHNUDGE:-Pitchnudge}
jobs=${JOBS:-$(nproc)}

if ! command -v -- "$pitchnudge" >/dev/null; then
    echo "$0: $pitchnudge: program not found (set PITCHNUDGE)" >&2
    exit 2
fi
# The options are tried once on a file of one empty track, so that options
# Pitchnudge refuses are reported once and not once per file.
probe=$(mktemp)
trap 'rm -f -- "$probe"' EXIT
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\4\0\377\057\0' >"$probe"
if ! msg=$("$pitchnudge" -q "${opts[@]}" "$probe" /dev/null 2>&1); then
    printf "%s\n" "$msg" >&2
    usage
fi

# The outputs must not land among the inputs that find is still listing.
case "$outdir/" in
"$indir"/*) echo "$0: outdir must not be inside indir" >&2; exit 2 ;;
esac
mkdir -p -- "$outdir"

failed="$outdir/failed.txt"
rm -f -- "$failed"

# One shell per batch of files; each run's messages are kept only when it
# fails. Lines appended to one file by several processes stay whole: each
# is one short write to a file opened for appending.
convert='
indir=$1 outdir=$2 pitchnudge=$3 nopts=$4
shift 4
opts=("${@:1:nopts}")
shift "$nopts"
for f in "$@"; do
    rel=${f#"$indir"/}
    out="$outdir/$rel"
    [ -d "${out%/*}" ] || mkdir -p -- "${out%/*}"
    status=0
    msg=$("$pitchnudge" -q "${opts[@]}" "$f" "$out" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        printf "%s\t%s\n" "$status" "$rel" >>"$outdir/failed.txt"
        # The notices about the channels are the same for every file: left out.
        msg=${msg//"Warning: option -channel not used. Transposing channels: "/}
        while IFS= read -r line; do
            case $line in
            "" | "1-16." | "1-9 and 11-16." | "Warning: notes on channel 10 (drums) are not transposed.") ;;
            *) printf "%s: %s\n" "$rel" "$line" >&2 ;;
            esac
        done <<<"$msg"
    fi
done
'

find "$indir" -type f \( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' \) -print0 |
    xargs -0 -r -n 32 -P "$jobs" bash -c "$convert" convert \
        "$indir" "$outdir" "$pitchnudge" "${#opts[@]}" "${opts[@]}"

if [ -s "$failed" ]; then
    echo "$(wc -l <"$failed") file(s) failed; see $failed" >&2
    exit 1
fi
rm -f -- "$failed"
