#!/usr/bin/env bash
# Fails on any instruction in a file's executable sections that an 80386
# lacks, and prints each one with its address and, from the link map if one
# is given (the shipped programs are stripped) or else from the file's own
# symbols, the function it is in:
#   check-instructions.sh OBJDUMP FILE [LINK_MAP]
# Windows 95 runs on a 386DX, NT 4.0 and 98 on a 486: one such instruction
# is an illegal-instruction fault there. The support library's pieces
# (stack probe, 64-bit division) are prebuilt for a later processor, so they
# are checked as linked, with everything else.
set -uo pipefail
objdump=$1 file=$2 map=${3:-}
name=$(basename "$file")
# -n: section names keep the one underscore of the C++ names.
demangle=("${objdump%objdump}c++filt" -n)
command -v "${demangle[0]}" >/dev/null || demangle=(cat)

listing=$("$objdump" -d -w "$file") || { echo "FAIL: $name: cannot disassemble it"; exit 1; }
if [ -n "$map" ] && [ ! -r "$map" ]; then echo "FAIL: $name: no link map $map"; exit 1; fi
ranges=
if [ -n "$map" ]; then
  ranges=$(mktemp) && trap 'rm -f "$ranges"' EXIT
  tools=$(cd "$(dirname "$0")/../../tools" && pwd)
  PYTHONPATH=$tools${PYTHONPATH:+:$PYTHONPATH} python3 -m velmor_tools.link_map ranges "$map" >"$ranges" \
    || { echo "FAIL: $name: cannot read the link map $map"; exit 1; }
fi

# Prints "ADDRESS<TAB>INSTRUCTION<TAB>FUNCTION+OFFSET" per offending
# instruction, then "instructions N" for what it read.
find_offenders() {
  awk -v map="$ranges" '
    function number(hex,   i, n) {
      sub(/^0x/, "", hex); hex = tolower(hex); n = 0
      for (i = 1; i <= length(hex); i++) n = n * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      return n
    }
    # The link map, as velmor_tools.link_map reads it: "START END NAME" for
    # every stretch of a function (-ffunction-sections) that a symbol or
    # its section names.
    FILENAME == map {
      ranges++; range_start[ranges] = number($1); range_end[ranges] = number($2)
      label = $0; sub(/^[^ ]+ [^ ]+ /, "", label); sub(/^\.text\$/, "", label)
      range_name[ranges] = label
      next
    }
    function in_map(address,   i) {
      for (i = 1; i <= ranges; i++)
        if (range_start[i] <= address && address < range_end[i])
          return sprintf("%s+0x%x", range_name[i], address - range_start[i])
      return ""
    }
    function lacking(bytes, text,   b, n, i, words, w, mnemonic) {
      n = split(bytes, b, " ")
      for (i = 1; i <= n && b[i] ~ /^(26|2e|36|3e|64|65|66|67|f0|f2|f3)$/; i++) ;
      # 0f 18-1f: prefetch, the long nop and the other hint nops (P6 and later).
      if (b[i] == "0f" && b[i + 1] >= "18" && b[i + 1] <= "1f") return 1
      n = split(text, words, " ")
      for (w = 1; w <= n && words[w] ~ /^(lock|rep|repz|repe|repnz|repne|data16|data32|addr16|addr32|cs|ds|es|ss|fs|gs|bnd|notrack|xacquire|xrelease)$/; w++) ;
      mnemonic = words[w]
      if (mnemonic ~ /^(cmov|fcmov|bswap|cmpxchg|xadd|cpuid|rdtsc|rdmsr|wrmsr|rdpmc|sysenter|sysexit|syscall|sysret|invlpg|wbinvd|popcnt|lzcnt|movbe|crc32|emms|femms|ldmxcsr|stmxcsr|lfence|mfence|sfence|clflush|movnti|prefetch|fxsave|fxrstor|fisttp)/) return 1
      if (mnemonic ~ /^(invd|fcomi|fcomip|fcompi|fucomi|fucomip|fucompi)$/) return 1
      # MMX, SSE and AVX registers.
      return text ~ /%[xyz]?mm[0-9]/
    }
    /^[0-9a-f]+ <.*>:$/ {
      label_at = number($1); label = $0; sub(/^[0-9a-f]+ </, "", label); sub(/>:$/, "", label)
      sub(/^\.text\$/, "", label)
      next
    }
    # " 401000:" in an exe, "62f81000:" in a DLL based higher.
    /^ *[0-9a-f]+:\t/ {
      split($0, field, "\t")
      if (field[3] == "" || field[3] ~ /^\(bad\)/) next
      instructions++
      if (!lacking(field[2], field[3])) next
      address = field[1]; gsub(/[ :]/, "", address); where = ""
      if (ranges) where = in_map(number(address))
      if (where == "") where = sprintf("%s+0x%x", label, number(address) - label_at)
      text = field[3]; gsub(/ +/, " ", text); sub(/ $/, "", text)
      printf "%s\t%s\t%s\n", address, text, where
    }
    END { printf "instructions %d\n", instructions }
  ' ${map:+"$ranges"} - <<<"$listing"
}

report=$(find_offenders | "${demangle[@]}")
read_count=$(awk '/^instructions / { print $2 }' <<<"$report")
offenders=$(grep -v '^instructions ' <<<"$report")

if [ "${read_count:-0}" -eq 0 ]; then
  echo "FAIL: $name: disassembled no instruction"
  exit 1
fi
if [ -n "$offenders" ]; then
  count=$(wc -l <<<"$offenders")
  echo "FAIL: $name: $count instruction(s) an 80386 lacks:"
  awk -F '\t' '{ printf "  %8s  %-32s in %s\n", $1, $2, $3 }' <<<"$offenders"
  exit 1
fi
echo "ok: $name: $read_count instructions, all of them on an 80386"
