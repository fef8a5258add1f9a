#include "core/registry_reader.h"

namespace velmor {

namespace {

// Turned into the system code page when a message is formed.
constexpr const char16_t kGetDataFailed[] = u"Fehler beim Holen der Daten f\u00FCr '";
constexpr const char16_t kInvalidDataType[] = u"Ung\u00FCltiger Datentyp f\u00FCr '";

}  // namespace

RegistryReader::RegistryReader(WindowsOps& ops, uint32_t access)
    : ops_(ops), access_(access), root_(kHkeyLocalMachine) {}

bool RegistryReader::OpenKey(const char* path) {
  RegistryKey parent = key_ != 0 ? key_ : root_;
  if (path[0] == '\\') {
    parent = root_;
    ++path;
  }
  RegistryKey opened = 0;
  if (ops_.RegOpenKeyExA(parent, path, access_, &opened) != kErrorSuccess) return false;
  if (key_ != 0) ops_.RegCloseKey(key_);
  key_ = opened;
  return true;
}

void RegistryReader::ReadString(const char* name, Text& value) {
  value.Clear();
  if (key_ == 0) return;

  uint32_t type = 0;
  uint32_t size = 0;
  if (ops_.RegQueryValueExA(key_, name, &type, nullptr, &size) != kErrorSuccess || size == 0) {
    return;
  }
  // A value may be far larger than a Text: it is read whole into a block of
  // just the size reported, so it is neither cut short nor refused.
  uint8_t* data = static_cast<uint8_t*>(ops_.HeapAlloc(size));
  if (data == nullptr) RaiseError(kGetDataFailed, name);
  uint32_t read = size;
  if (ops_.RegQueryValueExA(key_, name, &type, data, &read) != kErrorSuccess) {
    ops_.HeapFree(data);
    RaiseError(kGetDataFailed, name);
  }
  if (type != kRegSz && type != kRegExpandSz) {
    ops_.HeapFree(data);
    RaiseError(kInvalidDataType, name);
  }

  // Only the bytes the read reports are the value's; the rest of the block
  // is whatever the heap left there.
  if (read > size) read = size;
  size_t length = 0;
  while (length < read && data[length] != 0) ++length;
  value.Append(reinterpret_cast<const char*>(data), length);
  ops_.HeapFree(data);
}

void RegistryReader::Release() {
  if (key_ != 0) ops_.RegCloseKey(key_);
  key_ = 0;
}

void RegistryReader::RaiseError(const char16_t* before, const char* name) {
  Text message;
  ops_.WideCharToMultiByte(before, message);
  message.Append(name).Append('\'');
  ops_.Raise(kERegistryException, message);
  __builtin_unreachable();  // the attribute does not carry through a virtual call
}

}  // namespace velmor
