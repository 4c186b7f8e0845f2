#!/usr/bin/env bash
# Runs a fuzz target once over each input of its folder's seeds/ and regressions/: no fuzzing,
# only the inputs kept in the repository. Exit status 77 (skipped) when the target is not built.
#   run_corpus.sh TARGET_BINARY FOLDER
set -euo pipefail
binary="$1"
folder="$2"
if [ ! -x "$binary" ]; then
  echo "not built: $binary (scripts/build fuzz builds it)" >&2
  exit 77
fi
mapfile -t inputs < <(find "$folder/seeds" "$folder/regressions" -type f 2>/dev/null | sort)
if [ ${#inputs[@]} -eq 0 ]; then
  echo "no inputs under $folder" >&2
  exit 1
fi
exec "$binary" "${inputs[@]}"
