#!/usr/bin/env bash
# Fails when a C++ file in the repository is not formatted as .clang-format says.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi

# Every C++ file the repository holds (a clone without .git checks the working tree instead).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
else
  mapfile -t files < <(find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
fi

failures=0
for file in "${files[@]}"; do
  if ! "$format" --style=file --dry-run --Werror "$file" 2>/dev/null; then
    echo "$file: not formatted as .clang-format says; run: $format -i $file"
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "${#files[@]} C++ files formatted as .clang-format says"
