#!/usr/bin/env bash
# Runs the libFuzzer harnesses of a fuzz build directory, each for SECONDS,
# all at once, each with WORKERS processes. Seeds: fuzz/seeds and, when
# SMFKIT_CORPUS is set, the corpus, each given the harness's parameter
# bytes in front (flags 0; the identity channel map; note +12, velocity
# +10, volume -10 on every channel but 10), with the stored failures and
# the merged corpus of fuzz/corpus/<harness> as they are. New inputs collect in
# BUILDDIR/corpus-<harness>, failures in BUILDDIR/artifacts. Exits 1 when
# any harness failed (with WORKERS > 1 and FUZZ_KEEP_GOING=1 a harness goes
# on after a failure: look in BUILDDIR/artifacts). FUZZ_HARNESSES picks
# some of the harnesses, e.g. FUZZ_HARNESSES=fuzz_convert.
#
# Usage: fuzz/run.sh BUILDDIR SECONDS [WORKERS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
workers="${3:-1}"

declare -A prefix=(
  [fuzz_read]='\x00\x00'
  [fuzz_merge]='\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f'
  [fuzz_convert]='\x00\x0c\x00\x0a\xff\xf6\xfd\xff'
  [fuzz_smfdump]='\x00'
)
# fuzz_commandline takes argument vectors (fuzz/seeds/commandline), and
# fuzz_smfbuild CSV and JSON Lines texts (fuzz/seeds/smfbuild), not files.
declare -A dict=([fuzz_commandline]=commandline.dict [fuzz_smfbuild]=smfbuild.dict)

mkdir -p "$build/artifacts"
pids=()
harnesses=(${FUZZ_HARNESSES:-fuzz_read fuzz_merge fuzz_convert fuzz_commandline fuzz_smfdump fuzz_smfbuild})
for h in "${harnesses[@]}"; do
  seeds="$build/seeds-$h"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$build/corpus-$h" "$build/log-$h"
  n=0
  if [ "$h" = fuzz_commandline ]; then
    cp "$here/seeds/commandline/"* "$seeds/"
  elif [ "$h" = fuzz_smfbuild ]; then
    cp "$here/seeds/smfbuild/"* "$seeds/"
  else
    while IFS= read -r -d '' f; do
      n=$((n + 1))
      { printf "${prefix[$h]}"; cat "$f"; } >"$seeds/$n.bin"
    done < <(find "$here/seeds" ${SMFKIT_CORPUS:+"$SMFKIT_CORPUS"} -type f -iname '*.mid' -print0)
  fi
  # The failures once found, as they are (they carry their parameter bytes).
  cp "$here/regressions/$h"-* "$seeds/" 2>/dev/null || true
  # The merged corpus of the long runs (fuzz/corpus/<harness>, kept small with -merge=1).
  cp "$here/corpus/$h/"* "$seeds/" 2>/dev/null || true
  (
    cd "$build/log-$h"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
          -dict="$here/${dict[$h]:-smf.dict}" -close_fd_mask=3 -print_final_stats=1
          -artifact_prefix="$build/artifacts/$h-")
    if [ "$workers" -gt 1 ]; then
      args+=(-fork="$workers")
      # FUZZ_KEEP_GOING=1: collect every failure instead of stopping at the first.
      [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    "$build/fuzz/$h" "${args[@]}" "$build/corpus-$h" "$seeds" >"$build/log-$h/run.log" 2>&1
  ) &
  pids+=($!)
done

status=0
i=0
for h in "${harnesses[@]}"; do
  ok=1
  wait "${pids[$i]}" || ok=0
  log="$build/log-$h/run.log"
  # The final count: a single process prints its stats; with -fork the
  # parent's last status line carries the total.
  runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | tail -1 | awk '{print $2}' || true)
  [ -n "$runs" ] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  if [ $ok = 1 ]; then
    echo "$h: ok, ${runs:-?} runs in ${seconds}s"
  else
    status=1
    echo "$h: FAILED after ${runs:-?} runs (log: $log)"
    grep -E 'ERROR|fault:|SUMMARY|Test unit written|artifact' "$log" | head -20 || true
  fi
  i=$((i + 1))
done
exit $status
