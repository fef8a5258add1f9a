#include "kit/core/refusal.h"

namespace velmor::kit {

namespace {

// The folder at the first %s, the code page's number at the second.
constexpr char kRefusal[] =
    "The folder \"%s\" cannot be used: its name has letters that this system's code page (%s) "
    "cannot spell, and the package's helpers know their folder only as that code page spells "
    "it. Choose a folder whose name has only letters of that code page, such as English "
    "letters.";
static_assert(sizeof kRefusal - 4 + 6 <= kRefusalTemplateSize, "the template fits");

template <typename Char>
int Fill(const Char* folder, const char* codePage, Char* text, int size) {
  if (text == nullptr || size <= 0) return 0;
  int length = 0;
  const auto put = [&](Char c) {
    if (length + 1 < size) text[length++] = c;
  };
  bool folderDone = false;
  // The template is ASCII, which every code page and UTF-16 share.
  for (const char* c = kRefusal; *c != '\0'; ++c) {
    if (c[0] != '%' || c[1] != 's') {
      put(static_cast<Char>(*c));
      continue;
    }
    ++c;
    if (!folderDone) {
      for (const Char* f = folder; f != nullptr && *f != 0; ++f) put(*f);
      folderDone = true;
    } else {
      for (const char* n = codePage; *n != '\0'; ++n) put(static_cast<Char>(*n));
    }
  }
  text[length] = 0;
  return length;
}

}  // namespace

int RefusalText(const char* folder, const char* codePage, char* text, int size) {
  return Fill(folder, codePage, text, size);
}

int RefusalText(const char16_t* folder, const char* codePage, char16_t* text, int size) {
  return Fill(folder, codePage, text, size);
}

int RefusalTemplate(char (&text)[kRefusalTemplateSize]) {
  return Fill("[1]", "[2]", text, kRefusalTemplateSize);
}

}  // namespace velmor::kit
