// Writes every value of the keys it is given (with /s, of all their subkeys) in
// one run: a test that reads several keys starts one process for them, where
// reg.exe takes one per key (a second or so each under QEMU).
//
//   registry_reader [/reg:32 | /reg:64 | /reg:] [/s] KEY ...
//
// KEY is ROOT\PATH with ROOT as reg.exe names it (HKLM, HKCU, HKCR, HKU). The
// options before a key hold for it alone: /reg: reads it in that view of the
// registry (a bare "/reg:" in the reader's own), /s with all its subkeys.
// Writes UTF-8 lines of tab-separated fields,
// "\\", "\t", "\r" and "\n" escaped:
//
//   key    VIEW  KEY\SUBKEY          each key read, before its values
//   value  NAME  TYPE  DATA          NAME "(Default)" for the default value;
//                                    TYPE and DATA as reg.exe shows them
//
// A key that is not there writes nothing. Ends with 2 on a bad argument.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Root {
  const char* name;
  HKEY key;
};
const Root kRoots[] = {{"HKLM", HKEY_LOCAL_MACHINE},
                       {"HKCU", HKEY_CURRENT_USER},
                       {"HKCR", HKEY_CLASSES_ROOT},
                       {"HKU", HKEY_USERS}};

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_QWORD: return "REG_QWORD";
    case REG_BINARY: return "REG_BINARY";
    default: return "REG_NONE";
  }
}

// The data as reg.exe shows it: strings as they are (a list's items joined
// by "\0"), numbers in hex with 0x, anything else as hex bytes.
std::string Shown(DWORD type, const std::vector<BYTE>& data) {
  char number[32];
  if (type == REG_DWORD && data.size() >= 4) {
    DWORD value;
    std::memcpy(&value, data.data(), 4);
    std::snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(value));
    return number;
  }
  if (type == REG_QWORD && data.size() >= 8) {
    unsigned long long value;
    std::memcpy(&value, data.data(), 8);
    std::snprintf(number, sizeof number, "0x%llx", value);
    return number;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    size_t length = data.size() / sizeof(wchar_t);
    while (length > 0 && text[length - 1] == L'\0') --length;
    std::string shown = Utf8(text, length);
    if (type == REG_MULTI_SZ) {
      std::string joined;
      for (char c : shown) joined += c == '\0' ? std::string("\\0") : std::string(1, c);
      return joined;
    }
    return shown;
  }
  std::string hex;
  for (BYTE byte : data) {
    std::snprintf(number, sizeof number, "%02X", byte);
    hex += number;
  }
  return hex;
}

void ReadKey(HKEY parent, const std::wstring& path, const std::string& shownPath,
             const char* view, REGSAM viewAccess, bool withSubkeys) {
  HKEY key;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | viewAccess, &key) != ERROR_SUCCESS) return;
  WriteLine(std::string("key\t") + view + "\t" + Escaped(shownPath));
  DWORD longestName = 0, longestData = 0, longestSubkey = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestSubkey, nullptr, nullptr,
                   &longestName, &longestData, nullptr, nullptr);
  std::vector<wchar_t> name(longestName + 2);
  std::vector<BYTE> data(longestData + 2);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                      &dataLength) != ERROR_SUCCESS) {
      break;
    }
    const std::string shownName = nameLength ? Utf8(name.data(), nameLength) : "(Default)";
    const std::vector<BYTE> value(data.begin(), data.begin() + dataLength);
    WriteLine("value\t" + Escaped(shownName) + "\t" + TypeName(type) + "\t" +
              Escaped(Shown(type, value)));
  }
  if (!withSubkeys) {
    RegCloseKey(key);
    return;
  }
  std::vector<wchar_t> subkey(longestSubkey + 2);
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(subkey.size());
    if (RegEnumKeyExW(key, index, subkey.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    subkeys.emplace_back(subkey.data(), length);
  }
  RegCloseKey(key);
  for (const std::wstring& child : subkeys) {
    ReadKey(parent, path.empty() ? child : path + L"\\" + child,
            shownPath + "\\" + Utf8(child.data(), child.size()), view, viewAccess, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each key's options stand before it and hold for it alone.
  const char* view = "";
  REGSAM viewAccess = 0;
  bool withSubkeys = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "/reg:" || argument == "/reg:32" || argument == "/reg:64") {
      view = argv[i] + 5;
      viewAccess = argument == "/reg:32" ? KEY_WOW64_32KEY
                   : argument == "/reg:64" ? KEY_WOW64_64KEY : 0;
      continue;
    }
    if (argument == "/s") {
      withSubkeys = true;
      continue;
    }
    const size_t slash = argument.find('\\');
    const std::string rootName = argument.substr(0, slash);
    HKEY root = nullptr;
    for (const Root& candidate : kRoots) {
      if (lstrcmpiA(candidate.name, rootName.c_str()) == 0) root = candidate.key;
    }
    if (root == nullptr) return 2;
    const std::string path = slash == std::string::npos ? "" : argument.substr(slash + 1);
    ReadKey(root, Wide(path), argument, view, viewAccess, withSubkeys);
    view = "";
    viewAccess = 0;
    withSubkeys = false;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
