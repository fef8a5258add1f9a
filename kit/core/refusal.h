// The text that refuses an installation folder the system's ANSI code page
// cannot spell (code_page.h says why), for every front door: NSIS and Inno
// Setup get it whole, Windows Installer as its message template.
#ifndef VELMOR_KIT_CORE_REFUSAL_H_
#define VELMOR_KIT_CORE_REFUSAL_H_

namespace velmor::kit {

// The refusal of `folder` (nullptr: ""), as given, under the code page
// numbered `codePage`, into `text` (`size` letters), cut to fit and always
// ended by a NUL when there is room for one. The letters written, the NUL
// not counted.
int RefusalText(const char* folder, const char* codePage, char* text, int size);
int RefusalText(const char16_t* folder, const char* codePage, char16_t* text, int size);

// Windows Installer's template of it: the folder as [1], the code page as
// [2], which go in as a record's fields, so that brackets in a folder's
// name are not read as properties.
constexpr int kRefusalTemplateSize = 512;
int RefusalTemplate(char (&text)[kRefusalTemplateSize]);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_REFUSAL_H_
