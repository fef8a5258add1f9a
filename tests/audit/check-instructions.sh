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

# Prints "ADDRESS<TAB>INSTRUCTION<TAB>FUNCTION+OFFSET" per offending
# instruction, then "instructions N" for what it read.
find_offenders() {
  awk -v map="$map" '
    function number(hex,   i, n) {
      sub(/^0x/, "", hex); hex = tolower(hex); n = 0
      for (i = 1; i <= length(hex); i++) n = n * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      return n
    }
    function add_section(label, start, size) {
      if (number(size) == 0) return
      sections++; section_start[sections] = number(start)
      section_end[sections] = number(start) + number(size)
      sub(/^\.text\$/, "", label); section_name[sections] = label
    }
    # The link map: every input section (one function each, -ffunction-sections)
    # and the global symbols in them.
    FILENAME == map {
      if (/^Linker script and memory map/) { memory_map = 1; next }
      if (!memory_map) next
      if (/^ [^ *]/) {
        pending = ""
        if ($2 ~ /^0x/ && $3 ~ /^0x/) add_section($1, $2, $3); else pending = $1
      } else if (/^  +0x/) {
        if (pending != "" && $2 ~ /^0x/) { add_section(pending, $1, $2); pending = "" }
        else if ($2 !~ /^0x/ && $0 !~ / = / && $0 !~ /\[!provide\]/) {
          symbol = $0; sub(/^ +0x[0-9a-fA-F]+ +/, "", symbol)
          symbols++; symbol_at[symbols] = number($1); symbol_name[symbols] = symbol
        }
      } else pending = ""
      next
    }
    function in_map(address,   i, best, label, start) {
      for (i = 1; i <= sections; i++)
        if (section_start[i] <= address && address < section_end[i]) break
      if (i > sections) return ""
      label = section_name[i]; start = section_start[i]; best = -1
      for (i = 1; i <= symbols; i++)
        if (symbol_at[i] >= start && symbol_at[i] <= address && symbol_at[i] > best) {
          best = symbol_at[i]; label = symbol_name[i]
        }
      if (best >= 0) start = best
      return sprintf("%s+0x%x", label, address - start)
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
      if (sections) where = in_map(number(address))
      if (where == "") where = sprintf("%s+0x%x", label, number(address) - label_at)
      text = field[3]; gsub(/ +/, " ", text); sub(/ $/, "", text)
      printf "%s\t%s\t%s\n", address, text, where
    }
    END { printf "instructions %d\n", instructions }
  ' ${map:+"$map"} - <<<"$listing"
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
