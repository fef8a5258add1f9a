#include "kit/win32/code_page.h"

#include "kit/win32/bounded_text.h"
#include "kit/win32/system_functions.h"

namespace velmor::kit {

namespace {

bool SameText(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

bool SameBytes(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

int LengthOf(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

int LengthOf(const wchar_t* text) {
  int length = 0;
  while (text[length] != L'\0') ++length;
  return length;
}

// `text` in the system's ANSI code page, into `ansi` (`size` bytes; 0 only
// measures). WC_NO_BEST_FIT_CHARS makes a look-alike a missing letter,
// which `lost` tells. Where the flag is refused (the 9x family; UTF-8 as
// the system code page, an option of Windows 10 and later) the conversion
// goes without it: the round trip tells all the same.
int ToAnsi(const wchar_t* text, char* ansi, int size, bool* lost) {
  BOOL usedDefault = FALSE;
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi, size, nullptr,
                                  &usedDefault);
  if (bytes == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FLAGS || error == ERROR_INVALID_PARAMETER) {
      usedDefault = FALSE;
      bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, size, nullptr, nullptr);
    }
  }
  *lost = usedDefault != FALSE;
  return bytes;
}

// The spelling of `text` in the system's ANSI code page, from the process
// heap, when it gives `text` back unchanged; else nullptr.
char* Spelling(const wchar_t* text) {
  bool lost = false;
  const int bytes = ToAnsi(text, nullptr, 0, &lost);
  if (bytes <= 0 || lost) return nullptr;
  char* ansi = static_cast<char*>(Allocate(bytes));
  bool survives = false;
  if (ansi != nullptr && ToAnsi(text, ansi, bytes, &lost) == bytes && !lost) {
    const int characters = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    wchar_t* back = characters > 0 ? static_cast<wchar_t*>(Allocate(characters * sizeof(wchar_t)))
                                   : nullptr;
    survives = back != nullptr && MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, characters) > 0 &&
               SameText(text, back);
    Release(back);
  }
  if (!survives) {
    Release(ansi);
    return nullptr;
  }
  return ansi;
}

}  // namespace

bool SurvivesAnsiCodePage(const wchar_t* text) {
  char* ansi = Spelling(text);
  Release(ansi);
  return ansi != nullptr;
}

bool On9x() { return (GetVersion() & 0x80000000) != 0; }

// This installer gets its command line, "/D=" and all, as the system's code
// page spells it ("?" or a best-fit letter for what it lacks), and NSIS
// takes the default folder in place of one it finds no good, without a
// word. So the folder given is read again from the command line as it was
// given, in wide text: as many letters at its end, after " /D=".
void FolderGivenUnspelt(const char* cmdline, char* folder, int size) {
  folder[0] = '\0';
  if (On9x() || size <= 0) return;
  const char* whole = GetCommandLineA();
  const int kept = LengthOf(cmdline);
  if (LengthOf(whole) - kept < 4) return;
  const char* given = whole + kept;
  if (given[0] != ' ' || given[1] != '/' || given[2] != 'D' || given[3] != '=') return;
  given += 4;
  using WideCommandLine = LPWSTR(WINAPI*)();
  const auto wideCommandLine =
      reinterpret_cast<WideCommandLine>(LookUp(Kernel32(), LookedUp::kGetCommandLineW));
  const int letters = MultiByteToWideChar(CP_ACP, 0, given, -1, nullptr, 0) - 1;
  if (wideCommandLine == nullptr || letters < 0) return;
  const wchar_t* wide = wideCommandLine();
  const int wideLength = wide != nullptr ? LengthOf(wide) : 0;
  if (wideLength - letters < 4) return;
  const wchar_t* givenWide = wide + wideLength - letters;
  if (givenWide[-4] != L' ' || givenWide[-3] != L'/' || givenWide[-2] != L'D' ||
      givenWide[-1] != L'=') {
    return;
  }
  char* spelt = Spelling(givenWide);
  const bool same = spelt != nullptr && SameBytes(spelt, given);
  Release(spelt);
  if (same) return;
  int i = 0;
  for (; i + 1 < size && given[i] != '\0'; ++i) folder[i] = given[i];
  folder[i] = '\0';
}

}  // namespace velmor::kit
