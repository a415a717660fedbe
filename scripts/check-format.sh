#!/usr/bin/env bash
# Fails when a file listed in scripts/clang-format-files.txt is not formatted as .clang-format
# says. The configuration describes the style the code already has; the list holds the files
# that match it exactly, so the check needs no mass reformatting and grows file by file.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi

failures=0
checked=0
while IFS= read -r file; do
  case "$file" in '' | '#'*) continue ;; esac
  if [ ! -f "$file" ]; then
    echo "$file: listed in scripts/clang-format-files.txt but missing"
    failures=$((failures + 1))
    continue
  fi
  checked=$((checked + 1))
  if ! "$format" --style=file --dry-run --Werror "$file" 2>/dev/null; then
    echo "$file: not formatted as .clang-format says; run: $format -i $file"
    failures=$((failures + 1))
  fi
done < scripts/clang-format-files.txt

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$checked files formatted as .clang-format says"
