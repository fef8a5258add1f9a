#include "kit/core/paths.h"

namespace velmor::kit {

const char* LastSeparator(KitOps& ops, const char* path) {
  const char* separator = nullptr;
  for (const char* c = path; *c != '\0'; ++c) {
    if (ops.IsLeadByte(static_cast<uint8_t>(*c)) && c[1] != '\0') {
      ++c;
    } else if (*c == '\\') {
      separator = c;
    }
  }
  return separator;
}

void JoinPath(KitOps& ops, PathText* path, const char* folder, const char* name) {
  path->Clear();
  path->Append(folder);
  const char* separator = LastSeparator(ops, path->chars);
  if (path->length == 0 || separator != path->chars + path->length - 1) path->Append("\\");
  path->Append(name);
}

void FolderOf(const char* path, const char* separator, PathText* folder) {
  const size_t length = static_cast<size_t>(separator - path);
  const size_t keep = length == 2 && path[1] == ':' ? 3 : length;
  folder->Clear();
  for (size_t i = 0; i < keep && folder->length + 1 < sizeof folder->chars; ++i) {
    folder->chars[folder->length++] = path[i];
  }
  folder->chars[folder->length] = '\0';
}

Module LoadSystemDll(KitOps& ops, const char* name) {
  char system[kMaxPath] = "";
  const uint32_t length = ops.SystemFolder(system, kMaxPath);
  if (length == 0 || length >= kMaxPath) return nullptr;
  PathText path;
  JoinPath(ops, &path, system, name);
  return ops.LoadDll(path.chars);
}

Module LoadMsi(KitOps& ops) { return LoadSystemDll(ops, "msi.dll"); }

}  // namespace velmor::kit
