#include "core/registry_reader.h"

namespace velmor {

namespace {

// In the system code page, as the texts are shown.
constexpr const char kGetDataFailed[] = "Fehler beim Holen der Daten f\xFC" "r '";
constexpr const char kInvalidDataType[] = "Ung\xFC" "ltiger Datentyp f\xFC" "r '";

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
  // The data come from outside: a value larger than the buffer makes the
  // read fail (and raise) rather than being cut or overrunning it.
  uint32_t room = size < Text::Room() ? size : static_cast<uint32_t>(Text::Room());
  uint8_t* data = reinterpret_cast<uint8_t*>(value.Buffer());
  if (ops_.RegQueryValueExA(key_, name, &type, data, &room) != kErrorSuccess) {
    RaiseError(kGetDataFailed, name);
  }
  if (type != kRegSz && type != kRegExpandSz) RaiseError(kInvalidDataType, name);

  if (room > Text::Room()) room = static_cast<uint32_t>(Text::Room());
  size_t length = 0;
  while (length < room && data[length] != 0) ++length;
  value.SetSize(length);
}

void RegistryReader::Release() {
  if (key_ != 0) ops_.RegCloseKey(key_);
  key_ = 0;
}

void RegistryReader::RaiseError(const char* before, const char* name) {
  Text message;
  message.Append(before).Append(name).Append('\'');
  ops_.Raise(kERegistryException, message);
  __builtin_unreachable();  // the attribute does not carry through a virtual call
}

}  // namespace velmor
