#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for the given number of seconds, one after the other,
# starting from the seeds made of the tests' inputs and the corpus of earlier runs.
# usage: run-fuzz.sh <fuzz build folder> <seconds per harness> [harness name...]
# With names, only those harnesses run.
# Findings (the crashing inputs) land in <build>/fuzz-artifacts/<harness>/; the status is not
# zero when any harness found something.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$build/fuzz-seeds"
python3 "$source_dir/fuzz/make_seeds.py" "$source_dir" "$build/fuzz-seeds"

fuzzers=()
if [ $# -eq 0 ]; then
  fuzzers=("$build"/fuzz/*_fuzzer)
else
  for name in "$@"; do
    fuzzers+=("$build/fuzz/$name")
  done
fi

failed=()
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$corpus" "$artifacts"
  echo "== $name: ${seconds} s"
  # Standard output is closed: the controller prints a line for many refused inputs.
  if "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$build/fuzz-seeds/$name" \
      > "$log" 2>&1; then
    grep -aE "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)" "$log" | tr '\n' ' '
    echo
  else
    failed+=("$name")
    echo "FOUND: see $log and $artifacts"
    tail -n 40 "$log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing."
