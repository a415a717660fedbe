#!/usr/bin/env bash
# Fails when a file in src/ includes a header of a folder that comes later in the one-way order
# below (README, "Layout"). A folder may include its own headers and those of any folder before
# it. The deliberate exceptions are listed here with their reason; add one only with a reason.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

order=(platform services audition core bridge webview editor plugin)
exceptions=(
  # The processor creates its editor (createEditor); the editor knows the processor.
  "src/core/QuarvelProcessor.cpp editor/QuarvelEditor.h"
)

rank() {
  local i
  for i in "${!order[@]}"; do
    if [ "${order[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

failures=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ "$(rank "$folder")" -lt 0 ]; then
    echo "src/$folder is not in the include order (scripts/check-include-order.sh): place it there"
    failures=$((failures + 1))
  fi
done

while IFS=: read -r file line text; do
  folder=$(echo "$file" | cut -d/ -f2)
  target=$(echo "$text" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/')
  case "$target" in
    ../* | */../*)
      echo "$file:$line: includes \"$target\" by a relative path; name the folder instead"
      failures=$((failures + 1))
      continue ;;
    */*) ;;
    *) continue ;;  # the folder's own header or a generated one
  esac
  included=${target%%/*}
  from=$(rank "$folder")
  to=$(rank "$included")
  [ "$to" -ge 0 ] && [ "$to" -gt "$from" ] || continue
  for exception in "${exceptions[@]}"; do
    if [ "$exception" = "$file $target" ]; then continue 2; fi
  done
  echo "$file:$line: $folder includes \"$target\", but $included comes after $folder" \
       "(order: ${order[*]})"
  failures=$((failures + 1))
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src --include='*.h' --include='*.cpp' \
           --include='*.c' --include='*.mm' | sort)

if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) against the folder order"
  exit 1
fi
echo "includes follow the folder order: ${order[*]}"
