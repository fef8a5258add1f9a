#!/usr/bin/env bash
# Builds the shipped programs twice, from copies of the sources in two
# different folders, the second time with the clock three days ahead where
# faketime is at hand, and fails unless every program is bit-identical.
#   reproducible.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work"

build() {
  local tree=$1
  shift
  mkdir -p "$tree/src"
  # The tracked files and those not yet committed, without any build output.
  (cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$tree/src")
  "$@" cmake -S "$tree/src" -B "$tree/build" \
    -DCMAKE_TOOLCHAIN_FILE="$tree/src/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF >"$tree/configure.log" 2>&1
  "$@" cmake --build "$tree/build" -j 2 >"$tree/build.log" 2>&1
}

later=()
if command -v faketime >/dev/null; then later=(faketime -f "+3d"); fi
build "$work/first-checkout"
build "$work/second/other-folder" "${later[@]}"

status=0
count=0
for program in "$work/first-checkout/build"/velmor-*.exe; do
  name=$(basename "$program")
  other="$work/second/other-folder/build/$name"
  count=$((count + 1))
  if cmp -s "$program" "$other"; then
    echo "same: $name $(sha256sum <"$program" | cut -c1-16)"
  else
    echo "DIFFERENT: $name"; cmp -l "$program" "$other" | head -n 5; status=1
  fi
done
[ "$count" -eq 4 ] || { echo "expected 4 programs, built $count"; status=1; }
exit $status
