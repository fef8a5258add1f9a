#!/usr/bin/env bash
# Builds the shipped programs twice, from copies of the sources in two
# different folders, the second time with the clock three days ahead where
# faketime is at hand, and fails unless every program, every DLL and the
# release ZIP are bit-identical.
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
first="$work/first-checkout/build"
second="$work/second/other-folder/build"
compare() {
  local relative=$1
  if [ ! -e "$second/$relative" ]; then
    echo "MISSING from the second build: $relative"; status=1
  elif cmp -s "$first/$relative" "$second/$relative"; then
    echo "same: $relative $(sha256sum <"$first/$relative" | cut -c1-16)"
  else
    echo "DIFFERENT: $relative"; cmp -l "$first/$relative" "$second/$relative" | head -n 5; status=1
  fi
}
count=0
for program in "$first"/velmor-*.exe; do
  compare "$(basename "$program")"
  count=$((count + 1))
done
[ "$count" -eq 4 ] || { echo "expected 4 programs, built $count"; status=1; }
# Every DLL the tree builds (the kit's), wherever in the tree it lands.
while IFS= read -r -d '' dll; do
  compare "${dll#"$first"/}"
done < <(find "$first" -name '*.dll' -not -path '*/CMakeFiles/*' -print0 | sort -z)
[ -e "$first/velmor.dll" ] || { echo "the kit DLL velmor.dll was not built"; status=1; }
zips=("$first"/velmor-helpers-*-win32.zip)
if [ "${#zips[@]}" -eq 1 ] && [ -e "${zips[0]}" ]; then
  compare "$(basename "${zips[0]}")"
else
  echo "expected one release ZIP, the build wrote: ${zips[*]}"; status=1
fi
exit $status
