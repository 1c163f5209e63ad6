#!/usr/bin/env bash
# The packed example scripts are current: two runs of the packer on
# Assets/scripts give the same bytes, and those of the committed archive.
set -uo pipefail
packer="$1"
root="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
for run in 1 2; do
  "$packer" "$root/Assets/scripts" "$dir/$run.zip" >/dev/null || { echo "the packer failed"; exit 1; }
done
cmp "$dir/1.zip" "$dir/2.zip" || { echo "two runs of the packer differ"; exit 1; }
cmp "$dir/1.zip" "$root/Assets/Grisaillerie_Scripts.zip" ||
  { echo "Assets/Grisaillerie_Scripts.zip is not the packed Assets/scripts: run MakeScriptArchive"; exit 1; }
echo "ok"
