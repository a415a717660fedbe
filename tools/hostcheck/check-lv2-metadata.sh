#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle metadata against the LV2 schemas (lv2_validate, which exits 0
# even when it finds errors, so its "Found 0 errors" line is required) and loads it with lv2info.
set -euo pipefail
bundle=$1
uri=$2


out=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
echo "$out" | tail -n 20
if ! echo "$out" | grep -q "Found 0 errors"; then
  echo "lv2_validate found errors in $bundle"
  exit 1
fi

info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri" 2>&1)
# sed reads all of its input: head would stop early and fail the pipe (SIGPIPE under pipefail).
echo "$info" | sed -n '1,40p'
echo "$info" | grep -q "Name:.*Quarvel" || { echo "lv2info did not load $uri"; exit 1; }
echo "$info" | grep -q "Class:.*Instrument" || { echo "lv2info: not an instrument"; exit 1; }
