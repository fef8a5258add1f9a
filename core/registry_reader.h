// A reader of registry values over RegOpenKeyExA, RegQueryValueExA and
// RegCloseKey, holding at most one open key.
#ifndef VELMOR_CORE_REGISTRY_READER_H
#define VELMOR_CORE_REGISTRY_READER_H

#include "core/text.h"
#include "core/windows_ops.h"

namespace velmor {

class RegistryReader {
 public:
  // Every key is opened with `access`; the root key is HKEY_LOCAL_MACHINE
  // until SetRootKey says otherwise.
  RegistryReader(WindowsOps& ops, uint32_t access);
  RegistryReader(const RegistryReader&) = delete;
  RegistryReader& operator=(const RegistryReader&) = delete;

  void SetRootKey(RegistryKey root) { root_ = root; }

  // Opens an existing key, never creating one. A path that begins with a
  // backslash is taken from the root key, any other from the open key (or
  // the root when none is open). On success the new key replaces the open
  // one; on failure the open key stays as it was.
  bool OpenKey(const char* path);

  // The string value `name` of the open key, up to its first NUL, as much of
  // it as `value` holds (a longer one leaves it Cut()). A missing value, an
  // empty one or no open key give an empty text; a value that cannot be read
  // (no memory for it included) raises ERegistryException, and so does one
  // that is not a string.
  void ReadString(const char* name, Text& value);

  // Closes the open key, if any. There is no destructor doing this: a raised
  // error leaves the reader as it is.
  void Release();

 private:
  [[noreturn]] void RaiseError(const char16_t* before, const char* name);

  WindowsOps& ops_;
  uint32_t access_;
  RegistryKey root_;
  RegistryKey key_ = 0;
};

}  // namespace velmor

#endif  // VELMOR_CORE_REGISTRY_READER_H
