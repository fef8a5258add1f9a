// Feeds the registry reader values whose type, sizes and bytes come from the
// fuzzer, through a platform that answers the two queries as Windows does,
// including a value that grows or shrinks between them. The value is read
// into a heap block of exactly the size asked for, so that AddressSanitizer
// sees any access past it; every block must be back when the read ends.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/registry_reader.h"
#include "core/windows_ops.h"

namespace {

using velmor::Handle;
using velmor::RegistryKey;
using velmor::Text;

constexpr long kErrorMoreData = 234;
constexpr long kErrorFileNotFound = 2;

struct Raised {};

class FuzzedRegistry final : public velmor::WindowsOps {
 public:
  bool valueExists = true;
  uint32_t firstSize = 0;  // what the size query reports
  uint32_t type = velmor::kRegSz;
  std::string data;  // what the read finds
  bool noMemory = false;
  // The one block the reader may hold, and its size.
  void* block = nullptr;
  size_t blockSize = 0;

  void GetCurrentDirectoryA(Text&) override {}
  void GetSystemDirectoryA(Text&) override {}
  void GetWindowsDirectoryA(Text&) override {}
  bool FileExists(const Text&) override { return false; }
  void SetCurrentDirectoryA(const Text&) override {}
  bool CreateProcessA(const Text&, const char*, velmor::StartupInfo&,
                      velmor::ProcessInformation&) override {
    return false;
  }
  void CloseHandle(Handle) override {}
  void DeleteFileA(const Text&) override {}
  bool GetVersionExA(velmor::OsVersionInfo&) override { return false; }
  long RegOpenKeyExA(RegistryKey, const char*, uint32_t, RegistryKey* key) override {
    *key = 0x1234;
    return velmor::kErrorSuccess;
  }
  long RegQueryValueExA(RegistryKey, const char*, uint32_t* valueType, uint8_t* buffer,
                        uint32_t* size) override {
    if (!valueExists) return kErrorFileNotFound;
    *valueType = type;
    if (buffer == nullptr) {
      *size = firstSize;
      return velmor::kErrorSuccess;
    }
    // The data go into the block, and the room offered is the block's.
    if (buffer != block || *size > blockSize) abort();
    if (data.size() > *size) {
      *size = static_cast<uint32_t>(data.size());
      return kErrorMoreData;
    }
    memcpy(buffer, data.data(), data.size());
    *size = static_cast<uint32_t>(data.size());
    return velmor::kErrorSuccess;
  }
  long RegCloseKey(RegistryKey) override { return velmor::kErrorSuccess; }
  void* HeapAlloc(size_t size) override {
    // One block at a time, of the size the platform reported.
    if (block != nullptr || size != firstSize) abort();
    if (noMemory) return nullptr;
    block = malloc(size);
    blockSize = size;
    return block;
  }
  void HeapFree(void* freed) override {
    if (freed == nullptr || freed != block) abort();
    free(block);
    block = nullptr;
  }
  void WideCharToMultiByte(const char16_t*, Text&) override {}
  void ShowMessage(const Text&) override {}
  [[noreturn]] void RaiseLastOSError() override { throw Raised{}; }
  [[noreturn]] void Raise(const char*, const Text&) override { throw Raised{}; }
  [[noreturn]] void ExitProcess(uint32_t) override { throw Raised{}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  if (length < 6) return 0;
  static FuzzedRegistry platform;
  platform.valueExists = (input[0] & 1) != 0;
  platform.type = input[1] % 12;
  platform.noMemory = (input[1] & 0x80) != 0;
  // Sizes reach past what a Text holds now and then, up to some MiB; the
  // bytes repeat the input's tail so that large values stay cheap to describe.
  const uint32_t firstSize = (static_cast<uint32_t>(input[2]) << 8 | input[3]) * ((input[0] >> 1) + 1);
  const uint32_t dataSize = (static_cast<uint32_t>(input[4]) << 8 | input[5]) * ((input[0] >> 4) + 1);
  platform.firstSize = firstSize;
  const uint8_t* bytes = input + 6;
  const size_t byteCount = length - 6;
  platform.data.assign(dataSize, '\0');
  for (uint32_t i = 0; i < dataSize && byteCount > 0; ++i) {
    platform.data[i] = static_cast<char>(bytes[i % byteCount]);
  }

  velmor::RegistryReader reader(platform, velmor::kKeyAllAccess);
  reader.OpenKey("\\SOFTWARE\\Fuzzed");
  static Text value;
  bool raised = false;
  try {
    reader.ReadString("Value", value);
  } catch (const Raised&) {
    raised = true;
  }
  // Raised or not, the block is back.
  if (platform.block != nullptr) abort();
  if (raised) return 0;

  // What came back is the stored text up to its first NUL, never more, and
  // as much of it as a Text holds.
  if (value.size() > platform.data.size()) abort();
  if (strlen(value.c_str()) != value.size()) abort();
  if (memcmp(value.c_str(), platform.data.data(), value.size()) != 0) abort();
  const size_t whole = std::min(platform.data.find('\0'), platform.data.size());
  if (platform.valueExists && firstSize != 0) {
    if (value.size() != std::min(whole, Text::Room())) abort();
    if (value.Cut() != (whole > Text::Room())) abort();
  }
  return 0;
}
