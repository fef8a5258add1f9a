#include "kit/core/code_page.h"

#include "kit/core/bounded_text.h"

namespace velmor::kit {

namespace {

bool SameText(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

bool SameBytes(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// `text` in the system's ANSI code page, into `ansi` (`size` bytes; 0 only
// measures). WC_NO_BEST_FIT_CHARS makes a look-alike a missing letter,
// which `lost` tells. Where the flag is refused (the 9x family; UTF-8 as
// the system code page, an option of Windows 10 and later) the conversion
// goes without it: the round trip tells all the same.
int ToAnsi(KitOps& ops, const char16_t* text, char* ansi, int size, bool* lost) {
  bool usedDefault = false;
  int bytes = ops.WideToAnsi(text, ansi, size, true, &usedDefault);
  if (bytes == 0) {
    const uint32_t error = ops.LastError();
    if (error == kErrorInvalidFlags || error == kErrorInvalidParameter) {
      usedDefault = false;
      bytes = ops.WideToAnsi(text, ansi, size, false, nullptr);
    }
  }
  *lost = usedDefault;
  return bytes;
}

// The spelling of `text` in the system's ANSI code page, from the process
// heap, when it gives `text` back unchanged; else nullptr.
char* Spelling(KitOps& ops, const char16_t* text) {
  bool lost = false;
  const int bytes = ToAnsi(ops, text, nullptr, 0, &lost);
  if (bytes <= 0 || lost) return nullptr;
  char* ansi = static_cast<char*>(ops.Allocate(static_cast<size_t>(bytes)));
  bool survives = false;
  if (ansi != nullptr && ToAnsi(ops, text, ansi, bytes, &lost) == bytes && !lost) {
    const int characters = ops.AnsiToWide(ansi, nullptr, 0);
    const size_t backBytes = static_cast<size_t>(characters) * sizeof(char16_t);
    char16_t* back =
        characters > 0 ? static_cast<char16_t*>(ops.Allocate(backBytes)) : nullptr;
    survives = back != nullptr && ops.AnsiToWide(ansi, back, characters) > 0 &&
               SameText(text, back);
    ops.Release(back);
  }
  if (!survives) {
    ops.Release(ansi);
    return nullptr;
  }
  return ansi;
}

}  // namespace

bool SurvivesAnsiCodePage(KitOps& ops, const char16_t* text) {
  char* ansi = Spelling(ops, text);
  ops.Release(ansi);
  return ansi != nullptr;
}

// This installer gets its command line, "/D=" and all, as the system's code
// page spells it ("?" or a best-fit letter for what it lacks), and NSIS
// takes the default folder in place of one it finds no good, without a
// word. So the folder given is read again from the command line as it was
// given, in wide text: as many letters at its end, after " /D=".
void FolderGivenUnspelt(KitOps& ops, const char* cmdline, char* folder, int size) {
  if (size <= 0) return;
  folder[0] = '\0';
  if (ops.On9x()) return;
  const char* whole = ops.AnsiCommandLine();
  const int kept = LengthOf(cmdline);
  if (LengthOf(whole) - kept < 4) return;
  const char* given = whole + kept;
  if (given[0] != ' ' || given[1] != '/' || given[2] != 'D' || given[3] != '=') return;
  given += 4;
  const char16_t* wide = ops.WideCommandLine();
  const int letters = ops.AnsiToWide(given, nullptr, 0) - 1;
  if (wide == nullptr || letters < 0) return;
  const int wideLength = LengthOf(wide);
  if (wideLength - letters < 4) return;
  const char16_t* givenWide = wide + wideLength - letters;
  if (givenWide[-4] != u' ' || givenWide[-3] != u'/' || givenWide[-2] != u'D' ||
      givenWide[-1] != u'=') {
    return;
  }
  char* spelt = Spelling(ops, givenWide);
  const bool same = spelt != nullptr && SameBytes(spelt, given);
  ops.Release(spelt);
  if (same) return;
  int i = 0;
  for (; i + 1 < size && given[i] != '\0'; ++i) folder[i] = given[i];
  folder[i] = '\0';
}

bool FolderTypedUnspelt(KitOps& ops, const char16_t* typed, const char* instDir) {
  bool unspelt = typed != nullptr && !SurvivesAnsiCodePage(ops, typed);
  // A field that keeps its text in the code page (an ANSI window on the NT
  // family) has a "?" for each letter the code page lacks already; no
  // second byte of a double-byte letter is a "?".
  for (const char* c = instDir; *c != '\0'; ++c) unspelt = unspelt || *c == '?';
  return unspelt;
}

}  // namespace velmor::kit
