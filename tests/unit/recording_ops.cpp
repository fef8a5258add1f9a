#include "tests/unit/recording_ops.h"

#include <stdio.h>
#include <string.h>

#include "core/error_text.h"

namespace velmor {
namespace testing_support {

namespace {

constexpr RegistryKey kHkeyClassesRoot = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483647) - 1));
constexpr RegistryKey kHkeyCurrentUser = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483647)));
constexpr RegistryKey kHkeyUsers = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483645)));

std::string Hex(uint64_t value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

RegistryValue StringValue(const std::string& text, uint32_t type) {
  RegistryValue value;
  value.type = type;
  value.data.assign(text.begin(), text.end());
  value.data.push_back(0);
  return value;
}

RegistryValue BinaryValue(uint32_t type, std::vector<uint8_t> bytes) {
  RegistryValue value;
  value.type = type;
  value.data = std::move(bytes);
  return value;
}

RecordingOps::RecordingOps() = default;

Handle RecordingOps::ProcessHandle(int start) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x10000 + 0x10 * start));
}

Handle RecordingOps::ThreadHandle(int start) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x10000 + 0x10 * start + 4));
}

std::string RecordingOps::HandleName(Handle handle) const {
  for (int n = 1; n <= startedProcesses_; ++n) {
    if (handle == ProcessHandle(n)) return "process " + std::to_string(n);
    if (handle == ThreadHandle(n)) return "thread " + std::to_string(n);
  }
  return "unknown " + Hex(reinterpret_cast<uintptr_t>(handle));
}

void RecordingOps::Answer(std::deque<std::string>& answers, Text& directory) {
  directory.Clear();
  if (answers.empty()) return;
  directory.Append(answers.front().c_str());
  if (answers.size() > 1) answers.pop_front();
}

void RecordingOps::GetCurrentDirectoryA(Text& directory) {
  calls.push_back("GetCurrentDirectoryA");
  directory.Clear();
  directory.Append(currentDirectory.c_str());
}

void RecordingOps::GetSystemDirectoryA(Text& directory) {
  calls.push_back("GetSystemDirectoryA");
  Answer(systemDirectories, directory);
}

void RecordingOps::GetWindowsDirectoryA(Text& directory) {
  calls.push_back("GetWindowsDirectoryA");
  Answer(windowsDirectories, directory);
}

bool RecordingOps::FileExists(const Text& path) {
  calls.push_back(std::string("FileExists ") + path.c_str());
  return files.count(path.c_str()) != 0;
}

void RecordingOps::SetCurrentDirectoryA(const Text& path) {
  calls.push_back(std::string("SetCurrentDirectoryA ") + path.c_str());
  if (folders.count(path.c_str()) != 0) currentDirectory = path.c_str();
}

bool RecordingOps::CreateProcessA(const Text& application, const char* commandLine,
                                  StartupInfo& startup, ProcessInformation& process) {
  CreateProcessCall call;
  call.application = application.c_str();
  call.commandLineNull = commandLine == nullptr;
  call.commandLine = commandLine != nullptr ? commandLine : "";
  call.cb = startup.cb;
  call.otherBytesZero = true;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&startup);
  for (size_t i = sizeof startup.cb; i < sizeof startup; ++i) {
    if (bytes[i] != 0) call.otherBytesZero = false;
  }
  starts.push_back(call);

  std::string line = "CreateProcessA app=" + call.application;
  line += call.commandLineNull ? " cmd=null" : " cmd='" + call.commandLine + "'";
  line += call.cb == sizeof(StartupInfo) ? " cb=ok" : " cb=" + std::to_string(call.cb);
  line += call.otherBytesZero ? " zeroed=yes" : " zeroed=no";
  calls.push_back(line);

  // The platform leaves its own traces in the record; the next step must
  // not rely on it still being zero.
  memset(&startup, 0xA5, sizeof startup);

  ++startCalls_;
  if (failingStarts.count(startCalls_) != 0) {
    memset(&process, 0, sizeof process);
    return false;
  }
  ++startedProcesses_;
  process.hProcess = ProcessHandle(startedProcesses_);
  process.hThread = ThreadHandle(startedProcesses_);
  process.dwProcessId = 1000 + startedProcesses_;
  process.dwThreadId = 2000 + startedProcesses_;
  return true;
}

void RecordingOps::CloseHandle(Handle handle) {
  calls.push_back("CloseHandle " + HandleName(handle));
}

void RecordingOps::DeleteFileA(const Text& path) {
  calls.push_back(std::string("DeleteFileA ") + path.c_str());
  files.erase(path.c_str());
}

bool RecordingOps::GetVersionExA(OsVersionInfo& version) {
  calls.push_back("GetVersionExA size=" + std::to_string(version.dwOSVersionInfoSize));
  if (versionQueryFails) return false;
  const uint32_t size = version.dwOSVersionInfoSize;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = size;
  version.dwMajorVersion = platformId == kVerPlatformWin32Nt ? 5 : 4;
  version.dwMinorVersion = platformId == kVerPlatformWin32Nt ? 1 : 10;
  version.dwPlatformId = platformId;
  return true;
}

std::string RecordingOps::KeyPath(RegistryKey key) const {
  if (key == kHkeyLocalMachine) return "HKLM";
  if (key == kHkeyCurrentUser) return "HKCU";
  if (key == kHkeyClassesRoot) return "HKCR";
  if (key == kHkeyUsers) return "HKU";
  auto open = openKeys.find(key);
  return open != openKeys.end() ? open->second : std::string();
}

long RecordingOps::RegOpenKeyExA(RegistryKey root, const char* subKey, uint32_t access,
                                 RegistryKey* key) {
  const std::string parent = KeyPath(root);
  std::string line = "RegOpenKeyExA " + (parent.empty() ? "unknown " + Hex(root) : parent) +
                     " '" + subKey + "' access=" + Hex(access);
  long result = 0;
  if (parent.empty()) {
    result = kErrorInvalidHandle;
  } else {
    const std::string path = subKey[0] == '\0' ? parent : parent + "\\" + subKey;
    if (registry.count(path) == 0) {
      result = kErrorFileNotFound;
    } else if (deniedKeys.count(path) != 0) {
      result = kErrorAccessDenied;
    } else {
      *key = ++nextKey_;
      openKeys[*key] = path;
      line += " -> key " + path;
    }
  }
  if (result != 0) line += " -> " + std::to_string(result);
  calls.push_back(line);
  return result;
}

long RecordingOps::RegQueryValueExA(RegistryKey key, const char* valueName, uint32_t* type,
                                    uint8_t* data, uint32_t* size) {
  const std::string path = KeyPath(key);
  std::string line = "RegQueryValueExA " + (path.empty() ? "unknown " + Hex(key) : path) +
                     " '" + valueName + "'" + (data == nullptr ? " size-only" : " data") +
                     " size=" + (size == nullptr ? std::string("null") : std::to_string(*size));
  long result = 0;
  auto keyEntry = path.empty() ? registry.end() : registry.find(path);
  if (path.empty() || keyEntry == registry.end()) {
    result = kErrorInvalidHandle;
  } else {
    auto valueEntry = keyEntry->second.find(valueName);
    if (valueEntry == keyEntry->second.end()) {
      result = kErrorFileNotFound;
    } else {
      RegistryValue& value = valueEntry->second;
      ++value.queries;
      if (value.changeOnQuery != 0 && value.queries >= value.changeOnQuery) {
        value.data = value.changedData;
      }
      const uint32_t needed = static_cast<uint32_t>(value.data.size());
      if (value.queries == value.failOnQuery) {
        result = value.failError;
      } else if (data != nullptr && (size == nullptr || *size < needed)) {
        if (size != nullptr) *size = needed;
        result = kErrorMoreData;
      } else {
        if (type != nullptr) *type = value.type;
        if (data != nullptr && needed != 0) memcpy(data, value.data.data(), needed);
        if (size != nullptr) *size = needed;
      }
    }
  }
  line += " -> " + std::to_string(result);
  calls.push_back(line);
  return result;
}

long RecordingOps::RegCloseKey(RegistryKey key) {
  auto open = openKeys.find(key);
  if (open == openKeys.end()) {
    calls.push_back("RegCloseKey unknown " + Hex(key));
    return kErrorInvalidHandle;
  }
  calls.push_back("RegCloseKey " + open->second);
  openKeys.erase(open);
  return 0;
}

void RecordingOps::ShowMessage(const Text& message) {
  calls.push_back(std::string("ShowMessage ") + message.c_str());
  messages.push_back(message.c_str());
}

void RecordingOps::RaiseLastOSError() {
  calls.push_back("RaiseLastOSError " + std::to_string(lastError));
  Text message;
  FormatOSErrorMessage(lastError, lastErrorText.c_str(), message);
  throw RaisedError{kEOSError, message.c_str(), lastError};
}

void RecordingOps::Raise(const char* className, const Text& message) {
  calls.push_back(std::string("Raise ") + className + " " + message.c_str());
  throw RaisedError{className, message.c_str(), 0};
}

void RecordingOps::ExitProcess(uint32_t exitCode) {
  calls.push_back("ExitProcess " + std::to_string(exitCode));
  throw ProcessExit{exitCode};
}

}  // namespace testing_support
}  // namespace velmor
