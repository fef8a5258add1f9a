// Paths in the system's ANSI code page. In a double-byte code page (932,
// 936, 949, 950) a letter's second byte can be 0x5C, a backslash's, so a
// path is read letter by letter, with the system's lead-byte test.
#ifndef VELMOR_KIT_CORE_PATHS_H_
#define VELMOR_KIT_CORE_PATHS_H_

#include "kit/core/bounded_text.h"
#include "kit/core/kit_ops.h"

namespace velmor::kit {

// The last backslash of `path` that is a letter of its own, or nullptr.
const char* LastSeparator(KitOps& ops, const char* path);

// `folder` and `name` joined by one backslash, as the folder's last letter
// (not its last byte) asks: a drive's root has its own already.
void JoinPath(KitOps& ops, PathText* path, const char* folder, const char* name);

// The folder of `path` up to `separator`, without it, as GetCurrentDirectory
// gives a folder: a drive's root keeps its backslash.
void FolderOf(const char* path, const char* separator, PathText* folder);

// The system folder's `name` (a DLL's file name), loaded by its full path,
// never by the bare name, which the system looks for first beside the
// program and in the current folder: an msi.dll that came with a package's
// files would be taken for the system's. nullptr when the system folder
// cannot be had or the DLL is not there.
Module LoadSystemDll(KitOps& ops, const char* name);

// Windows Installer's msi.dll, as LoadSystemDll loads it.
Module LoadMsi(KitOps& ops);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_PATHS_H_
