// The reader of a registry file as the registry editor imports it with
// /s: what velmor-ffdshow-setup's import of ffshow_Filetypes.reg will
// change, change by change, so that the kit can record beforehand what it
// changes and undo it at uninstall.
//
// It reads "REGEDIT4" and "Windows Registry Editor Version 5.00" files, in
// the system's ANSI code page or in UTF-16 (with its byte-order mark), as
// the NT family's editor reads both; the 9x family's editor reads only
// REGEDIT4 in the code page. A line it does not understand makes it refuse
// the whole file: a record that missed what the editor does with that line
// would undo only part of the import.
#ifndef VELMOR_KIT_CORE_REG_FILE_H_
#define VELMOR_KIT_CORE_REG_FILE_H_

#include <stdint.h>

#include "kit/core/kit_ops.h"

namespace velmor::kit {

// The largest registry file the kit reads, in bytes. Registry files of
// file types are a few kilobytes; one beyond this is not recorded.
constexpr uint32_t kMaxRegFileBytes = 1024 * 1024;

// The registry's value types the reader gives itself.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// The roots a file may name, by the low bits of their HKEY, which
// KitOps's registry calls take.
constexpr int kClassesRoot = 0;
constexpr int kCurrentUser = 1;
constexpr int kLocalMachine = 2;
constexpr int kUsers = 3;
constexpr int kCurrentConfig = 5;
constexpr int kDynData = 6;
// A root's name as the registry editor writes it ("HKEY_CLASSES_ROOT"),
// nullptr for none.
const char* RootName(int root);

// One change of the file, in its order. Texts end with a NUL.
struct RegChange {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  int root;
  const char16_t* path;  // below the root, "A\B"; "" for the root itself
  const char16_t* name;  // a value's name, "" for the default value
  uint32_t type;         // kSetValue: the value's type and its data as the
  const uint8_t* data;   // editor stores it (text in UTF-16 with its NUL;
  uint32_t size;         // on the 9x family in the code page)
};

struct RegFileResult {
  enum Error { kRead, kNotRegistryFile, kTooLarge, kCut, kBadLine, kStopped, kNoMemory } error;
  uint32_t line;  // kCut and kBadLine: the line, from 1
};

// Reads `bytes` (`size` of them, and a zero byte after them, as
// KitOps::ReadWholeFile gives a file) and hands `change` each change in turn;
// `change` returns false to stop the reading (kStopped). Nothing is handed
// on for a file it refuses before its first key line; after an error the
// changes handed on so far are not all the file makes.
RegFileResult ReadRegFile(KitOps& ops, const uint8_t* bytes, uint32_t size,
                          bool (*change)(void* context, const RegChange& change), void* context);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_REG_FILE_H_
