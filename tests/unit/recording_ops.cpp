/*
 * Plays the platform for unit tests: calls are answered from fields the test filled in beforehand,
 * and all but the text narrowing leave a line in `calls`. Registry handles lead through `openKeys`
 * to full paths, which the queries look up in `registry`. A buffer given to a query is matched
 * against the blocks HeapAlloc made, so that an offer of too much room shows up. Such faults
 * gather in `heapFaults_`, and HeapProblems adds the blocks still live, so ask it once the run is
 * over. The counters behind the scripted failures start with the object and are never reset.
 */
#include "tests/unit/recording_ops.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELMOR_ASAN)
#define VELMOR_ASAN 1
#endif
#ifdef VELMOR_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "core/error_text.h"

namespace velmor {
namespace testing_support {

namespace {

// The predefined keys are negative 32-bit numbers widened with their sign. This one is written as
// a subtraction because 2147483648 does not fit a 32-bit literal.
constexpr RegistryKey kHkeyClassesRoot = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483647) - 1));
constexpr RegistryKey kHkeyCurrentUser = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483647)));
constexpr RegistryKey kHkeyUsers = static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483645)));

// Upper-case digits without prefix or padding, the form the expected traces use, such as F003F. A
// 64-bit value needs at most 16 digits, so the buffer has room to spare.
std::string Hex(uint64_t value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

// A fresh block holds no zeros, so a text read past what the platform wrote
// never ends early by luck; its guard is neither, and ends with a NUL so
// that even a scan that overruns stops inside it.
constexpr uint8_t kFreshByte = 0xCD;
constexpr uint8_t kGuardByte = 0xFD;
// Fifteen bytes of kGuardByte and the closing NUL.
constexpr size_t kGuardSize = 16;

// Under AddressSanitizer a read of the guard is reported where it happens.
void GuardOff(std::vector<uint8_t>& bytes, size_t size) {
#ifdef VELMOR_ASAN
  ASAN_UNPOISON_MEMORY_REGION(bytes.data() + size, kGuardSize);
#else
  (void)bytes;
  (void)size;
#endif
}

// Both take the size asked for, not the vector's size, since the guard begins where the caller's
// bytes end. GuardOff must run before the fake itself reads a guard.
void GuardOn(std::vector<uint8_t>& bytes, size_t size) {
#ifdef VELMOR_ASAN
  ASAN_POISON_MEMORY_REGION(bytes.data() + size, kGuardSize);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

// The NUL counts towards the size a query reports: "C:\Paket" has 8 characters and is stored as 9
// bytes.
RegistryValue StringValue(const std::string& text, uint32_t type) {
  RegistryValue value;
  value.type = type;
  value.data.assign(text.begin(), text.end());
  value.data.push_back(0);
  return value;
}

// The bytes stay exactly as given. With a string type this makes a value that lacks its closing
// NUL.
RegistryValue BinaryValue(uint32_t type, std::vector<uint8_t> bytes) {
  RegistryValue value;
  value.type = type;
  value.data = std::move(bytes);
  return value;
}

RecordingOps::RecordingOps() = default;

RecordingOps::~RecordingOps() {
  // HeapFree has already lifted the guards of freed blocks. The others must be lifted before the
  // vectors give their storage back, or the marks would outlive the blocks.
  for (auto& entry : blocks_) {
    if (!entry.second.freed) GuardOff(entry.second.bytes, entry.second.size);
  }
}

// Start 1 gets 0x10010 for the process and 0x10014 for its thread, start 2 gets 0x10020 and
// 0x10024, so no two handles are equal.
Handle RecordingOps::ProcessHandle(int start) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x10000 + 0x10 * start));
}

Handle RecordingOps::ThreadHandle(int start) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x10000 + 0x10 * start + 4));
}

std::string RecordingOps::HandleName(Handle handle) const {
  // Only starts that have succeeded so far are tried. A null handle, or one taken from a failed
  // start, is named "unknown 0".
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
  // Answers "A" and "B" are given as A, B, B and so on.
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
  // The path must match an entry exactly, letter case included.
  return files.count(path.c_str()) != 0;
}

void RecordingOps::SetCurrentDirectoryA(const Text& path) {
  calls.push_back(std::string("SetCurrentDirectoryA ") + path.c_str());
  // The call is recorded even when the folder is not listed. The current directory then stays as
  // it was, and the caller is told nothing.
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
  // The scan begins behind `cb`, which relies on `cb` being the first member. It covers padding as
  // well, so the caller has to clear the whole record and not just its fields.
  for (size_t i = sizeof startup.cb; i < sizeof startup; ++i) {
    if (bytes[i] != 0) call.otherBytesZero = false;
  }
  // Recorded before the outcome is known, so `starts` holds failed starts too.
  starts.push_back(call);

  std::string line = "CreateProcessA app=" + call.application;
  line += call.commandLineNull ? " cmd=null" : " cmd='" + call.commandLine + "'";
  line += call.cb == sizeof(StartupInfo) ? " cb=ok" : " cb=" + std::to_string(call.cb);
  line += call.otherBytesZero ? " zeroed=yes" : " zeroed=no";
  calls.push_back(line);

  // The platform leaves its own traces in the record; the next step must
  // not rely on it still being zero.
  memset(&startup, 0xA5, sizeof startup);

  // Each call counts here, but only successes count in startedProcesses_. If call 1 is scripted to
  // fail, call 2 hands back the handles of process 1.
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
  // The size is the caller's input and has to survive the clearing of the record.
  const uint32_t size = version.dwOSVersionInfoSize;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = size;
  // An NT platform reports version 5.1, the others 4.10.
  version.dwMajorVersion = platformId == kVerPlatformWin32Nt ? 5 : 4;
  version.dwMinorVersion = platformId == kVerPlatformWin32Nt ? 1 : 10;
  version.dwPlatformId = platformId;
  return true;
}

// An empty result means that the handle is neither a predefined key nor open now. Callers turn it
// into kErrorInvalidHandle.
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
    // An empty subkey opens the parent once more, under a handle of its own. The resulting path
    // must itself be an entry of `registry`; entries further down do not imply it.
    const std::string path = subKey[0] == '\0' ? parent : parent + "\\" + subKey;
    if (registry.count(path) == 0) {
      result = kErrorFileNotFound;
    } else if (deniedKeys.count(path) != 0) {
      // Reached only for a key that is also in `registry`; one listed in `deniedKeys` alone is
      // reported as not found.
      result = kErrorAccessDenied;
    } else {
      *key = ++nextKey_;
      // Handles count upwards and are not used again, so a closed one stays unknown. On failure
      // `*key` is left untouched.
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
      // Counted before the scripted numbers are compared, so the first query is number 1 and the
      // default 0 never matches.
      ++value.queries;
      // The comparison is "at least", so the change lasts for later queries. It comes before
      // `needed` is taken, so the size reported is that of the new data.
      if (value.changeOnQuery != 0 && value.queries >= value.changeOnQuery) {
        value.data = value.changedData;
      }
      const uint32_t needed = static_cast<uint32_t>(value.data.size());
      // Into a heap block, the room offered must be the block's: the
      // platform writes as much as it is told it may.
      size_t room = SIZE_MAX;
      if (Block* block = data != nullptr ? BlockAt(data) : nullptr) {
        const size_t offset = static_cast<size_t>(data - block->bytes.data());
        // An address within the guard has no room at all. For memory that is not from HeapAlloc,
        // `room` stays at SIZE_MAX and nothing is checked.
        room = offset < block->size ? block->size - offset : 0;
        if (block->freed) {
          heapFaults_.push_back("RegQueryValueExA into freed block " +
                                std::to_string(block->number));
        } else if (size != nullptr && *size > room) {
          heapFaults_.push_back("RegQueryValueExA offered " + std::to_string(*size) +
                                " bytes in block " + std::to_string(block->number) +
                                ", which has " + std::to_string(room));
        }
      }
      // Equality makes this a single failure: the next query is answered normally. Type and size
      // are not written.
      if (value.queries == value.failOnQuery) {
        result = value.failError;
      } else if (data != nullptr && (size == nullptr || *size < needed)) {
        // A buffer without a size counts as too small. Otherwise the caller learns the size to
        // allocate: 4 bytes offered for a value of 9 give kErrorMoreData and 9.
        if (size != nullptr) *size = needed;
        result = kErrorMoreData;
      } else {
        if (type != nullptr) *type = value.type;
        // The fake itself never writes past a block, whatever it was told.
        const size_t copied = std::min<size_t>(needed, room);
        // With 9 bytes needed and a block of 8, 8 are copied while `*size` still says 9. A
        // size-only query comes here too and copies nothing.
        if (data != nullptr && copied != 0) memcpy(data, value.data.data(), copied);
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

// The last block starting at or before the address is the only one that can hold it. The guard
// counts as part of the block, so a pointer just past the caller's bytes is still found.
RecordingOps::Block* RecordingOps::BlockAt(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  auto next = blocks_.upper_bound(at);
  if (next == blocks_.begin()) return nullptr;
  auto entry = std::prev(next);
  return at < entry->first + entry->second.bytes.size() ? &entry->second : nullptr;
}

void* RecordingOps::HeapAlloc(size_t size) {
  ++allocationCalls_;
  if (failingAllocations.count(allocationCalls_) != 0) {
    calls.push_back("HeapAlloc " + std::to_string(size) + " -> null");
    return nullptr;
  }
  Block block;
  // Blocks are never removed from the map, so the count gives a fresh number. Failed calls get
  // none.
  block.number = static_cast<int>(blocks_.size()) + 1;
  block.size = size;
  block.bytes.assign(size + kGuardSize, kFreshByte);
  std::fill(block.bytes.begin() + size, block.bytes.end() - 1, kGuardByte);
  block.bytes.back() = 0;
  GuardOn(block.bytes, size);
  // Taken before the move below. Moving a vector hands over its storage, so the address stays
  // valid as the map key and for the caller.
  uint8_t* start = block.bytes.data();
  calls.push_back("HeapAlloc " + std::to_string(size) + " -> block " +
                  std::to_string(block.number));
  blocks_.emplace(reinterpret_cast<uintptr_t>(start), std::move(block));
  return start;
}

void RecordingOps::HeapFree(void* address) {
  // Only the exact start of a block matches. A pointer into its middle, or null, is recorded as
  // unknown and counts as a fault.
  auto entry = blocks_.find(reinterpret_cast<uintptr_t>(address));
  if (entry == blocks_.end()) {
    calls.push_back("HeapFree unknown " + Hex(reinterpret_cast<uintptr_t>(address)));
    heapFaults_.push_back(calls.back());
    return;
  }
  Block& block = entry->second;
  const std::string name = "block " + std::to_string(block.number);
  if (block.freed) {
    calls.push_back("HeapFree " + name + " again");
    heapFaults_.push_back(calls.back());
    return;
  }
  calls.push_back("HeapFree " + name);
  block.freed = true;
  // Must come before the check below, or AddressSanitizer would report the fake's own reads of the
  // guard.
  GuardOff(block.bytes, block.size);
  bool intact = block.bytes.back() == 0;
  // For a block of 8 bytes, bytes 8 to 22 must still be kGuardByte and byte 23 the NUL.
  for (size_t i = block.size; i + 1 < block.bytes.size(); ++i) {
    intact = intact && block.bytes[i] == kGuardByte;
  }
  if (!intact) heapFaults_.push_back(name + " written past its end");
}

// Faults come first, in the order they happened, then unfreed blocks in order of address. The list
// is a copy, so asking twice does not double the entries.
std::vector<std::string> RecordingOps::HeapProblems() const {
  std::vector<std::string> problems = heapFaults_;
  for (const auto& entry : blocks_) {
    if (!entry.second.freed) {
      problems.push_back("block " + std::to_string(entry.second.number) + " of " +
                         std::to_string(entry.second.size) + " bytes never freed");
    }
  }
  return problems;
}

// Windows-1252 for the letters the programs' texts hold; not recorded, as
// it asks nothing of the system's state.
void RecordingOps::WideCharToMultiByte(const char16_t* text, Text& narrow) {
  // Adds to what `narrow` already holds. A character stored as a surrogate pair becomes two
  // question marks.
  for (; *text != 0; ++text) narrow.Append(*text < 0x100 ? static_cast<char>(*text) : '?');
}

void RecordingOps::ShowMessage(const Text& message) {
  calls.push_back(std::string("ShowMessage ") + message.c_str());
  messages.push_back(message.c_str());
}

void RecordingOps::RaiseLastOSError() {
  // `lastError` is what the test set; a scripted failure elsewhere does not change it.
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
