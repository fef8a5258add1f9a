// RecordingOps: a WindowsOps that writes down every call it gets, one
// readable line each, and answers from what the test scripted beforehand.
//
// The [[noreturn]] operations throw (RaisedError, ProcessExit) so that a test
// can catch the end of a run and then look at what was called before it.
#ifndef VELMOR_TESTS_UNIT_RECORDING_OPS_H
#define VELMOR_TESTS_UNIT_RECORDING_OPS_H

#include <stdint.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/windows_ops.h"

namespace velmor {
namespace testing_support {

// The registry value types as the platform numbers them (winnt.h), written
// out here and not taken from the core's own constants, which they check.
namespace platform {
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
}  // namespace platform

// What RaiseLastOSError and Raise throw.
struct RaisedError {
  std::string className;
  std::string message;
  uint32_t code;  // GetLastError for EOSError, 0 otherwise
};

// What ExitProcess throws.
struct ProcessExit {
  uint32_t exitCode;
};

// One registry value: any type, any bytes. A query numbered failOnQuery
// (1 = the first query of this value, counting size-only queries) answers
// failError instead, so a value can vanish or change between two queries.
struct RegistryValue {
  uint32_t type = platform::kRegSz;
  std::vector<uint8_t> data;
  int failOnQuery = 0;
  long failError = 0;
  // From the query numbered changeOnQuery on, the value holds changedData
  // instead: it grew or shrank between the size query and the data query.
  int changeOnQuery = 0;
  std::vector<uint8_t> changedData;
  int queries = 0;
};

// A string value as the platform stores it: the characters and a NUL.
RegistryValue StringValue(const std::string& text, uint32_t type = platform::kRegSz);
RegistryValue BinaryValue(uint32_t type, std::vector<uint8_t> bytes);

// Win32 error codes the fake answers with.
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorMoreData = 234;

// One CreateProcessA call, with what the step had put into the records.
struct CreateProcessCall {
  std::string application;
  bool commandLineNull;
  std::string commandLine;
  uint32_t cb;
  bool otherBytesZero;
};

class RecordingOps : public WindowsOps {
 public:
  RecordingOps();
  ~RecordingOps();
  RecordingOps(const RecordingOps&) = delete;
  RecordingOps& operator=(const RecordingOps&) = delete;

  // ---- script -----------------------------------------------------------
  // The current directory at start. SetCurrentDirectoryA changes it, as the
  // platform does, only for a path listed in `folders`.
  std::string currentDirectory;
  std::set<std::string> folders;
  // Each query takes the next answer; the last one stays for later queries.
  // No answer at all is the empty text.
  std::deque<std::string> systemDirectories;
  std::deque<std::string> windowsDirectories;
  // Paths the file test finds.
  std::set<std::string> files;
  // CreateProcessA call numbers (1 = the first) that fail, and what
  // GetLastError and the system's text then say.
  std::set<int> failingStarts;
  uint32_t lastError = 0;
  std::string lastErrorText;
  // Registry keys by full path ("HKLM\\Software\\X"), each with its values.
  std::map<std::string, std::map<std::string, RegistryValue>> registry;
  // Keys (full paths) that exist but may not be opened: ERROR_ACCESS_DENIED.
  std::set<std::string> deniedKeys;
  // HeapAlloc call numbers (1 = the first) that find no memory.
  std::set<int> failingAllocations;
  // Answered by GetVersionExA. When the query fails, it leaves the record
  // as it was.
  uint32_t platformId = kVerPlatformWin32Nt;
  bool versionQueryFails = false;

  // ---- record -----------------------------------------------------------
  std::vector<std::string> calls;
  std::vector<CreateProcessCall> starts;
  std::vector<std::string> messages;
  // Registry keys opened and not yet closed, by handle.
  std::map<RegistryKey, std::string> openKeys;

  // What went wrong with the heap blocks, one line each: a block freed twice
  // or never, a free of something that is no block, a query offered more
  // room than its block has, a write past a block's end. Empty when all is
  // well.
  std::vector<std::string> HeapProblems() const;

  // ---- WindowsOps ---------------------------------------------------------
  void GetCurrentDirectoryA(Text& directory) override;
  void GetSystemDirectoryA(Text& directory) override;
  void GetWindowsDirectoryA(Text& directory) override;
  bool FileExists(const Text& path) override;
  void SetCurrentDirectoryA(const Text& path) override;
  bool CreateProcessA(const Text& application, const char* commandLine,
                      StartupInfo& startup, ProcessInformation& process) override;
  void CloseHandle(Handle handle) override;
  void DeleteFileA(const Text& path) override;
  bool GetVersionExA(OsVersionInfo& version) override;
  long RegOpenKeyExA(RegistryKey root, const char* subKey, uint32_t access,
                     RegistryKey* key) override;
  long RegQueryValueExA(RegistryKey key, const char* valueName, uint32_t* type,
                        uint8_t* data, uint32_t* size) override;
  long RegCloseKey(RegistryKey key) override;
  void* HeapAlloc(size_t size) override;
  void HeapFree(void* block) override;
  void WideCharToMultiByte(const char16_t* text, Text& narrow) override;
  void ShowMessage(const Text& message) override;
  [[noreturn]] void RaiseLastOSError() override;
  [[noreturn]] void Raise(const char* className, const Text& message) override;
  [[noreturn]] void ExitProcess(uint32_t exitCode) override;

  // The handles the Nth successful start (1 = the first) hands back.
  static Handle ProcessHandle(int start);
  static Handle ThreadHandle(int start);

 private:
  // A heap block: its bytes, then a guard that must stay as it was made.
  // Freed blocks are kept, so that no address is handed out twice.
  struct Block {
    int number = 0;
    size_t size = 0;
    std::vector<uint8_t> bytes;
    bool freed = false;
  };
  // The block whose bytes or guard hold `address`, or null.
  Block* BlockAt(const void* address);

  std::string KeyPath(RegistryKey key) const;
  std::string HandleName(Handle handle) const;
  static void Answer(std::deque<std::string>& answers, Text& directory);

  int startCalls_ = 0;
  int startedProcesses_ = 0;
  RegistryKey nextKey_ = 0x1000;
  int allocationCalls_ = 0;
  std::map<uintptr_t, Block> blocks_;
  std::vector<std::string> heapFaults_;
};

}  // namespace testing_support
}  // namespace velmor

#endif  // VELMOR_TESTS_UNIT_RECORDING_OPS_H
