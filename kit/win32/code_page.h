// The folder checks. The helpers know their folder only as the system's
// ANSI code page spells it (they call only ANSI functions): a folder it
// cannot spell comes back to them as "?" or best-fit letters, and none of
// their work finds its files. So a package refuses such a folder before it
// copies anything, and these tell it which.
//
// The DLL's only wide calls are the ones these checks need, for the folder
// as the user gave it: the conversions WideCharToMultiByte and
// MultiByteToWideChar (imported; Windows 95 has both), GetCommandLineW and
// GetWindowTextW for the NSIS installer's folder (looked up: the NT family
// alone has them), and Windows Installer's MsiGetPropertyW and
// MsiRecordSetStringW for CheckInstallFolder (msi_entries.cpp).
#ifndef VELMOR_KIT_WIN32_CODE_PAGE_H_
#define VELMOR_KIT_WIN32_CODE_PAGE_H_

#include <windows.h>

namespace velmor::kit {

// Whether `text` comes back unchanged from the system's ANSI code page; a
// best-fit letter ("u" for a German u-umlaut under 1251) counts as a change.
bool SurvivesAnsiCodePage(const wchar_t* text);

// Whether this is the 9x family, where every name is in the code page
// already and the wide calls are missing.
bool On9x();

// The folder given with /D= when the code page cannot spell it as it was
// given, into `folder` (`size` bytes): as this installer got it, in the
// code page. Empty when it can, when none was given, and on the 9x family.
// `cmdline` is the command line as NSIS keeps it ($CMDLINE), which ends
// where " /D=" begins.
void FolderGivenUnspelt(const char* cmdline, char* folder, int size);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_WIN32_CODE_PAGE_H_
