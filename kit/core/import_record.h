// The record of what velmor-ffdshow-setup's import of ffshow_Filetypes.reg
// changes in the registry, and its undo. Nothing else removes what the
// import brings: after an uninstall the file types would still open with
// the removed package, and the handler they had before would be lost.
//
// Before the helper runs, the kit reads the registry file as the registry
// editor will import it (reg_file.h) and writes, for every key and value
// the file makes, changes or deletes, what the registry held there and
// what the import will leave, into a record file of its own in the
// installation folder. The first install's record stays through every
// reinstall, so that what comes back is what there was before the first.
//
// After the uninstall's helpers, the undo puts back each value the import
// changed or deleted, deletes each value it made and each key it made
// once that holds nothing, and deletes the record. What someone changed
// since the install (the value is neither what the import left nor what
// there was before) stays as it is and is logged, and so does a key the
// import made that now holds what others wrote.
//
// The record file: all numbers little-endian.
//
//   header  "VELMREC1"  u32 entries  u32 body bytes  u32 FNV-1a of the body
//   entry   u8 root  u8 flags (1: a value, 2: there before, 4: there after)
//           u16 path letters  [u16 name letters: a value]
//           the path, UTF-16  [the name, UTF-16]
//           [u32 type, u32 bytes, the data: a value there before]
//           [u32 type, u32 bytes, the data: a value there after]
//
// A record that is not whole, by its header, its sizes or its sum, is
// damaged, and nothing of it is undone.
#ifndef VELMOR_KIT_CORE_IMPORT_RECORD_H_
#define VELMOR_KIT_CORE_IMPORT_RECORD_H_

#include <stdint.h>

#include "kit/core/helper_wait.h"
#include "kit/core/kit_ops.h"
#include "kit/core/outcome.h"

namespace velmor::kit {

// The record's file name in the installation folder.
constexpr char kRecordName[] = "velmor-registry.undo";
// The registry file velmor-ffdshow-setup imports, below that folder.
constexpr char kImportedFile[] = "Filters\\ffdshow\\ffshow_Filetypes.reg";
// What a record holds at most: a file of file types records a few hundred
// entries in some kilobytes.
constexpr uint32_t kMaxRecordBytes = 8 * 1024 * 1024;
constexpr uint32_t kMaxRecordEntries = 4096;

// Writes the record `record` (a file name) in `folder`, the installation
// folder, for the import of `folder`\kImportedFile, unless it is there
// already. A registry file that cannot be read, is cut off, is no registry
// file or is larger than kMaxRegFileBytes, or a record that cannot be made,
// is logged and leaves no record: the import goes on as before, not to be
// undone. Succeeded whatever happened, since the install goes on; one line
// says what it did. `seconds` is the rows' time limit, which a look at the
// registry does not need.
Outcome RecordImportIn(KitOps& ops, const char* folder, const char* record, uint32_t seconds,
                       const Report& report);

// Undoes the import by the record `record` in `folder`, and deletes it,
// and the folder should it hold nothing else. A record that is missing or
// damaged restores nothing, and a line says so; a damaged one is deleted
// all the same. Failed when the record was
// damaged or could not be read, or a key or value could not be put back.
Outcome UndoImportIn(KitOps& ops, const char* folder, const char* record, uint32_t seconds,
                     const Report& report);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_IMPORT_RECORD_H_
