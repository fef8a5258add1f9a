#!/usr/bin/env bash
# check-instructions.sh against a fixture of its own: every instruction an
# 80386 lacks is reported once, in the function it is in, both from a
# stripped program with its link map and from an object's own symbols; the
# 386's look-alikes are not; a fixture without the later instructions passes.
#   check-instructions-test.sh AS LD OBJDUMP WORK_DIR
set -uo pipefail
as=$1 ld=$2 objdump=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
check=$here/check-instructions.sh
fixture=$here/fixtures/later-instructions.s
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

"$as" -o later.o "$fixture" && "$ld" -s -Map later.map -o later.exe later.o \
  && "$as" --defsym CLEAN_ONLY=1 -o clean.o "$fixture" && "$ld" -s -Map clean.map -o clean.exe clean.o \
  && "$ld" -s --image-base=0x62f80000 -Map high.map -o high.exe later.o \
  || { echo "FAIL: cannot build the fixture"; exit 1; }

# What must be reported: the instruction as the disassembler shows it, and where.
expected=$(sort <<'TABLE'
cmovne %edx,%eax|uses_cmov
bswap %eax|uses_bswap
fcmovbe %st(1),%st|uses_fcmov
fucomip %st(1),%st|uses_fucomip
lock cmpxchg %ecx,(%edx)|uses_cmpxchg
cmpxchg8b (%esi)|uses_cmpxchg8b
xadd %eax,(%ecx)|uses_xadd
cpuid|uses_cpuid
rdtsc|uses_rdtsc
sysenter|uses_sysenter
wbinvd|uses_wbinvd
nopw (%eax,%eax,1)|uses_long_nop
movd %eax,%mm0|uses_mmx
movd %eax,%xmm1|uses_sse
emms|uses_emms
bswap %edx|fixture::(anonymous namespace)::Hidden()
cmova %edx,%eax|in_other_section
TABLE
)

status=0
expect_reported() {
  local what=$1 output rc
  shift
  output=$("$check" "$objdump" "$@"); rc=$?
  [ "$rc" -eq 1 ] || { echo "FAIL: $what: exit code $rc, not 1"; status=1; }
  # "  ADDRESS  INSTRUCTION   in FUNCTION+0xOFFSET"
  reported=$(sed -n 's/^ *[0-9a-f]\+  \(.*[^ ]\) *in \(.*\)+0x[0-9a-f]\+$/\1|\2/p' <<<"$output" | sort)
  if [ "$reported" != "$expected" ]; then
    echo "FAIL: $what: reported other than expected (< expected, > reported):"
    diff <(echo "$expected") <(echo "$reported")
    echo "$output"
    status=1
  else
    echo "ok: $what: all $(wc -l <<<"$expected") reported where they are"
  fi
}
expect_reported "stripped program with its link map" later.exe later.map
expect_reported "object with its own symbols" later.o
# A DLL's addresses have eight digits, which objdump does not indent.
expect_reported "program based as high as a DLL" high.exe high.map

if output=$("$check" "$objdump" clean.exe clean.map); then
  echo "ok: only look-alikes: $output"
else
  echo "FAIL: the look-alikes the 386 has were reported:"; echo "$output"; status=1
fi
exit $status
