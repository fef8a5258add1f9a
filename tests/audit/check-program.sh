#!/usr/bin/env bash
# Checks one built Windows program against the rules for what we ship:
#   check-program.sh OBJDUMP PROGRAM.exe MACHINE(i686|x86_64) [LINK_MAP]
# a GUI program (no console window), DYNAMIC_BASE and NX_COMPAT set, imports
# only from the allowed system DLLs and no wide-character (W) function; for
# the shipped 32-bit build also PE32 for i386, OS and subsystem version 4.0,
# at most 32 KiB, and no instruction an 80386 lacks (check-instructions.sh;
# the link map names the functions of the stripped program).
set -uo pipefail
objdump=$1 program=$2 machine=$3 map=${4:-}
failures=0
fail() { echo "FAIL: $(basename "$program"): $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$program") || { echo "FAIL: cannot read $program"; exit 1; }
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$headers"; }

[ "$(field Subsystem)" = "00000002" ] || fail "subsystem is $(field Subsystem), not Windows GUI (2)"
characteristics=$((16#$(field DllCharacteristics)))
(( characteristics & 0x40 )) || fail "DYNAMIC_BASE (ASLR) is not set"
(( characteristics & 0x100 )) || fail "NX_COMPAT (DEP) is not set"

dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers")
for dll in $dlls; do
  case "$dll" in
    KERNEL32.DLL|USER32.DLL|ADVAPI32.DLL|GDI32.DLL|MSVCRT.DLL) ;;
    *) fail "imports from $dll" ;;
  esac
done
# The import lines: "<hint-rva> <hint> <name>" under each DLL.
functions=$(awk '/DLL Name:/ { inside = 1; next } inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $3 } /^$/ { inside = 0 }' <<<"$headers" \
  | sort -u)
for function in $functions; do
  case "$function" in
    MultiByteToWideChar|WideCharToMultiByte) ;;
    *W) fail "imports the wide-character function $function" ;;
  esac
done

if [ "$machine" = i686 ]; then
  [ "$(field Magic)" = "010b" ] || fail "not PE32 (magic $(field Magic))"
  "$objdump" -f "$program" | grep -q "architecture: i386" || fail "not built for i386"
  for name in MajorOSystemVersion MajorSubsystemVersion; do
    [ "$(field $name)" = 4 ] || fail "$name is $(field $name), not 4"
  done
  for name in MinorOSystemVersion MinorSubsystemVersion; do
    [ "$(field $name)" = 0 ] || fail "$name is $(field $name), not 0"
  done
  size=$(stat -c %s "$program")
  (( size <= 32768 )) || fail "is $size bytes, more than 32 KiB"
  if instructions=$("$(dirname "$0")/check-instructions.sh" "$objdump" "$program" ${map:+"$map"}); then
    instructions=", ${instructions#ok: *: }"
  else
    echo "$instructions"; failures=$((failures + 1)); instructions=
  fi
fi

[ -n "$functions" ] || fail "no imports found: the check read nothing"
if (( failures == 0 )); then
  echo "ok: $(basename "$program"): $(wc -c <"$program") bytes, imports from $(echo $dlls | tr ' ' ',')${instructions:-}"
fi
exit $(( failures > 0 ))
