#!/usr/bin/env bash
# Formats every C++ file of the project with clang-format (.clang-format holds the style).
#   bash scripts/format.sh          rewrites the files
#   bash scripts/format.sh --check  changes nothing; lists the files that differ and fails if any does
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is missing: run scripts/setup.sh as root" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl')

if [ "${1:-}" = "--check" ]; then
  differ=0
  for file in "${files[@]}"; do
    if ! "$format" --style=file "$file" | cmp -s - "$file"; then
      echo "not formatted: $file (bash scripts/format.sh formats it)"
      differ=1
    fi
  done
  exit $differ
fi
"$format" --style=file -i "${files[@]}"
