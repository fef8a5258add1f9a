// RecordingKitOps: a KitOps that writes down what the kit's logic asks of
// the platform and answers from what the test scripted: a clock that only
// Sleep moves, the trees that the helpers' starts bring (each process and
// window at its time after the start), folders, DLL files, a code page,
// files and a registry.
#ifndef VELMOR_TESTS_UNIT_KIT_RECORDING_OPS_H
#define VELMOR_TESTS_UNIT_KIT_RECORDING_OPS_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/core/helper_wait.h"
#include "kit/core/kit_ops.h"

namespace velmor::kit::testing_support {

constexpr uint32_t kForever = 0xFFFFFFFF;
// The exit code of a process that still runs (STILL_ACTIVE), and of one
// the tree's end took (ERROR_TIMEOUT).
constexpr uint32_t kStillActive = 259;
constexpr uint32_t kEndedExitCode = 1460;
// Our own process, the installer's, which every helper's parent is.
constexpr uint32_t kInstallerId = 2000;

// A process, at milliseconds after the start: it runs from `from` until
// `until`. One of the tree holds the pipe's write end all the while; one
// that is not `inherited` (started by another program) holds none.
struct FakeProcess {
  uint32_t id;
  uint32_t parent;
  uint32_t until = kForever;
  uint32_t from = 0;
  bool inherited = true;
};

// A top-level window of one of the tree's processes, shown from `from` on
// while its owner runs; once answered it is gone after `goesAfterAnswer`
// (kForever: the answer is never taken).
struct FakeWindow {
  uint32_t owner;
  uint32_t from;
  std::string caption;
  std::vector<std::string> texts;
  uint32_t goesAfterAnswer = 0;
  bool visible = true;
};

// What one start brings: processes[0] is the helper (its parent should be
// kInstallerId). A start error other than 0 makes the start fail with it.
struct FakeTree {
  std::vector<FakeProcess> processes;
  uint32_t exitCode = 0;
  std::vector<FakeWindow> windows;
  uint32_t startError = 0;
};

// A helper alone that ends by itself after `ms` with `exitCode`.
FakeTree HelperAlone(uint32_t ms, uint32_t exitCode = 0);

// One letter of a fake code page beyond ASCII: spelt `ansi` exactly; or
// only as a best fit, which WC_NO_BEST_FIT_CHARS turns into a missing
// letter; or one way, `ansi` without a word, but read back as `back`.
struct FakeLetter {
  enum Kind { Exact, BestFit, OneWay };
  char16_t wide;
  std::string ansi;
  Kind kind = Exact;
  char16_t back = 0;
};

struct FakeCodePage {
  uint32_t number = 1252;
  std::vector<FakeLetter> letters;
  std::set<uint8_t> leadBytes;
  // WC_NO_BEST_FIT_CHARS refused with this error (0: taken).
  uint32_t refusesNoBestFit = 0;
};

// Western European: u-umlaut and e-acute.
FakeCodePage CodePage1252();
// Cyrillic: Pe; a u-umlaut only as the best fit "u".
FakeCodePage CodePage1251();
// Japanese: two double-byte letters whose second byte is 0x5C, a
// backslash's (U+8868 and U+30BD), and one whose second byte is not.
FakeCodePage CodePage932();

// A registry value: its type and data.
struct FakeValue {
  uint32_t type;
  std::vector<uint8_t> data;
  bool operator==(const FakeValue& other) const {
    return type == other.type && data == other.data;
  }
};

// A key of the fake registry: its name as spelt, and its values by name
// as the registry compares them (ASCII letters in any case).
struct FakeKey {
  std::u16string path;
  std::map<std::u16string, std::pair<std::u16string, FakeValue>> values;
  bool operator==(const FakeKey& other) const {
    return path == other.path && values == other.values;
  }
};

// The registry: each key by its root (the low bits of its HKEY) and its
// path as the registry compares it. A root itself is always there, as
// the key with the path "".
class FakeRegistry {
 public:
  using Keys = std::map<std::pair<int, std::u16string>, FakeKey>;

  static std::u16string Folded(const std::u16string& text);
  // The key, with each one it lies in.
  void Make(int root, const std::u16string& path);
  void Set(int root, const std::u16string& path, const std::u16string& name, uint32_t type,
           const std::vector<uint8_t>& data);
  // A text value as the NT family stores it: UTF-16 with its NUL.
  void SetText(int root, const std::u16string& path, const std::u16string& name,
               const std::u16string& text, uint32_t type = 1);
  bool Has(int root, const std::u16string& path) const;
  const FakeValue* Value(int root, const std::u16string& path, const std::u16string& name) const;
  // The direct subkeys' names, in the registry's order.
  std::vector<std::u16string> Subkeys(int root, const std::u16string& path) const;

  Keys keys;
  bool operator==(const FakeRegistry& other) const { return keys == other.keys; }
};

// A text in UTF-16 with its NUL, as the NT family's registry holds it.
std::vector<uint8_t> Utf16Data(const std::u16string& text);

// A start as the logic asked for it.
struct StartCall {
  std::string program;
  bool commandLineNull;
  std::string commandLine;
  std::string folder;
};

// A tree's end: when, after the start, and which processes.
struct TreeEnd {
  uint32_t ms;
  std::vector<uint32_t> ids;
};

class RecordingKitOps : public KitOps {
 public:
  RecordingKitOps();
  ~RecordingKitOps();
  RecordingKitOps(const RecordingKitOps&) = delete;
  RecordingKitOps& operator=(const RecordingKitOps&) = delete;

  // ---- script -------------------------------------------------------------
  // The tick count; only Sleep moves it, by what it is asked plus
  // `sleepOvershoot`, as the system's scheduler adds its own.
  uint32_t tick = 1000000;
  uint32_t sleepOvershoot = 0;
  // Each start takes the next tree; with none left, a helper alone that
  // ends at once.
  std::vector<FakeTree> trees;
  // Whether the system lists processes (not NT 4.0).
  bool processList = true;
  // The system folder; "" for no answer, with `lastError` then.
  std::string systemFolder = "C:\\WINDOWS\\SYSTEM32";
  // The current folder, where the system looks for a DLL named bare first,
  // before the system folder.
  std::string currentFolder = "C:\\Users\\Anna\\Downloads";
  // DLL files by full path.
  std::set<std::string> dllFiles;
  FakeCodePage codePage = CodePage1252();
  bool nineX = false;
  std::string ansiCommandLine;
  std::u16string wideCommandLine;
  bool hasWideCommandLine = true;
  // Allocate call numbers (1 = the first) that find no memory.
  std::set<int> failingAllocations;
  uint32_t lastError = 0;
  // Files by full path, and the error each read or write of a path gives.
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, uint32_t> fileErrors;
  // The folders removed, each once no file lay in it.
  std::vector<std::string> removedFolders;
  FakeRegistry registry;
  // The error each open of a key gives, by root and folded path; and of a
  // write to it (SetValue, DeleteValue, DeleteKey of a subkey).
  std::map<std::pair<int, std::u16string>, uint32_t> keyErrors;
  std::map<std::pair<int, std::u16string>, uint32_t> writeErrors;

  // ---- record -------------------------------------------------------------
  std::vector<StartCall> starts;
  // Every path LoadDll was given, and the file each load took ("" for none).
  std::vector<std::string> loads;
  std::vector<std::string> loaded;
  std::vector<TreeEnd> ends;
  // Each answer: ms after the start, and the window's caption.
  std::vector<std::pair<uint32_t, std::string>> answers;
  std::vector<uint32_t> exitWaits;
  // The ms after the start at which the logic first saw the pipe broken.
  uint32_t pipeSeenBroken = kForever;

  // What went wrong: a handle closed twice, a block released twice or not
  // at all, a DLL freed that was not loaded; empty when all is well.
  std::vector<std::string> Problems() const;

  // ---- KitOps -------------------------------------------------------------
  bool StartWithPipe(const char* program, char* commandLine, const char* folder,
                     Started* started, uint32_t* error) override;
  bool PipeOpen(const Started& started) override;
  bool ListProcesses(void (*seen)(void* context, uint32_t id, uint32_t parent),
                     void* context) override;
  WindowId FindTreeWindow(const ProcessTree& tree) override;
  void ReadWindow(WindowId window, char* caption, size_t size,
                  void (*text)(void* context, char* line), void* context) override;
  void AnswerWindow(WindowId window) override;
  void EndTree(const Started& started, const ProcessTree& tree) override;
  uint32_t ExitCode(const Started& started, uint32_t waitMs) override;
  void ClosePipe(Started& started) override;
  void CloseProcess(Started& started) override;
  uint32_t TickCount() override;
  void Sleep(uint32_t ms) override;
  uint32_t LastError() override;
  uint32_t SystemFolder(char* folder, uint32_t size) override;
  Module LoadDll(const char* path) override;
  void FreeDll(Module dll) override;
  int WideToAnsi(const char16_t* text, char* ansi, int size, bool noBestFit,
                 bool* usedDefault) override;
  int AnsiToWide(const char* ansi, char16_t* wide, int size) override;
  bool IsLeadByte(uint8_t byte) override;
  uint32_t AnsiCodePage() override;
  bool On9x() override;
  const char* AnsiCommandLine() override;
  const char16_t* WideCommandLine() override;
  void* Allocate(size_t bytes) override;
  void Release(void* block) override;
  uint32_t ReadWholeFile(const char* path, uint32_t maxBytes, uint8_t** data,
                         uint32_t* size) override;
  uint32_t WriteNewFile(const char* path, const uint8_t* data, uint32_t size) override;
  bool FileExists(const char* path) override;
  uint32_t RemoveFile(const char* path) override;
  bool RemoveEmptyFolder(const char* path) override;
  uint32_t OpenKey(int root, const char16_t* path, bool write, bool create,
                   RegistryKey* key) override;
  void CloseKey(RegistryKey key) override;
  uint32_t QueryValue(RegistryKey key, const char16_t* name, uint32_t* type, uint8_t* data,
                      uint32_t* size) override;
  uint32_t SetValue(RegistryKey key, const char16_t* name, uint32_t type, const uint8_t* data,
                    uint32_t size) override;
  uint32_t DeleteValue(RegistryKey key, const char16_t* name) override;
  uint32_t DeleteKey(RegistryKey key, const char16_t* name) override;
  uint32_t EnumKey(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) override;
  uint32_t EnumValue(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) override;

 private:
  struct OpenKeyState {
    int root;
    std::u16string path;
    bool write;
    // Its subkeys, as the first EnumKey found them.
    std::vector<std::u16string> subkeys;
    bool listed = false;
  };
  // The open key behind `key`, or nullptr (a problem noted) for none.
  OpenKeyState* KeyOf(RegistryKey key);
  uint32_t WriteError(const OpenKeyState& key) const;

  struct Run {
    FakeTree tree;
    uint32_t start;
    std::set<uint32_t> killed;
    std::map<size_t, uint32_t> answeredAt;  // window index -> ms
  };
  uint32_t Now(const Run& run) const { return tick - run.start; }
  bool Alive(const Run& run, const FakeProcess& process) const;
  bool Shown(const Run& run, size_t window) const;
  Run& RunOf(const Started& started);
  void CloseOne(Handle handle);

  std::vector<Run> runs_;
  std::set<Handle> openHandles_;
  uint64_t slept_ = 0;
  int allocations_ = 0;
  std::map<void*, std::vector<char>> blocks_;
  std::vector<Module> modules_;
  std::vector<std::string> problems_;
  std::map<RegistryKey, OpenKeyState> openKeys_;
  uintptr_t nextKey_ = 0x7000;
};

// The lines a run reports, as a front door gets them.
struct CapturedLines {
  std::vector<std::string> lines;
  // The window texts of the lines that carry one.
  std::vector<std::string> windows;

  Report report() { return Report{Take, this}; }

 private:
  static void Take(void* context, const Line& line);
};

}  // namespace velmor::kit::testing_support

#endif  // VELMOR_TESTS_UNIT_KIT_RECORDING_OPS_H
