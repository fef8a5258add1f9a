/*
 * Plays the system from memory for the kit's tests: processes with their windows and pipe, a clock
 * that Sleep moves on, code pages, DLLs, files, memory blocks and a registry. StartWithPipe copies
 * a scripted tree into a run, and later calls work out from the run's time and its killed ids what
 * still lives, shows or has ended. Handles, keys and blocks are entered when given out and struck
 * off when given back, and a wrong use adds a line to problems_. A test asks Problems after the
 * logic has closed everything, since whatever is open at that moment is listed too.
 */
#include "tests/unit/kit_recording_ops.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace velmor::kit::testing_support {

namespace {

// No wait of the logic runs this long on the fake clock: past it, the wait
// is taken for one that never ends, and the test fails rather than hangs.
constexpr uint64_t kRunawayMs = 6ull * 3600 * 1000;

constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr char16_t kReplacement = 0xFFFD;

// `which` is 0 for the pipe, 1 for the process and 2 for the thread. The value follows from the
// run's index alone, so RunOf can find a run by working it out again: run 1's process is 0x10000 +
// 0x10 + 4 = 0x10014. No handle comes out null, which stands for a closed one.
Handle HandleNumber(size_t run, int which) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x10000 + 0x10 * run + 4 * which));
}

// A conversion's answer as the system gives it: the size needed for 0,
// nothing for too small a buffer, else the whole text and its NUL.
template <typename Char, typename Out>
int Deliver(const std::basic_string<Char>& text, Out* out, int size, uint32_t* lastError) {
  // The NUL is counted, so even an empty text needs 1 and a result of 0 can stand for failure
  // alone.
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  // Checked before anything is written: a text of 3 letters with size 3 fails and leaves `out` as
  // it was.
  if (size < needed) {
    *lastError = kErrorInsufficientBuffer;
    return 0;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return needed;
}

}  // namespace

// The helper has to stand first in a tree's processes: StartWithPipe gives out the id, and
// ExitCode reads the lifetime, of the one at index 0.
FakeTree HelperAlone(uint32_t ms, uint32_t exitCode) {
  FakeTree tree;
  tree.processes = {{1000, kInstallerId, ms}};
  tree.exitCode = exitCode;
  return tree;
}

FakeCodePage CodePage1252() {
  FakeCodePage page;
  page.number = 1252;
  page.letters = {{u'\u00FC', "\xFC"}, {u'\u00E9', "\xE9"}};
  return page;
}

FakeCodePage CodePage1251() {
  FakeCodePage page;
  page.number = 1251;
  // The u with two dots has just a best fit here: WideToAnsi gives "u" for it, or '?' when best
  // fits are refused, and AnsiToWide does not turn "u" back into it.
  page.letters = {{u'\u041F', "\xCF"}, {u'\u00FC', "u", FakeLetter::BestFit}};
  return page;
}

FakeCodePage CodePage932() {
  FakeCodePage page;
  page.number = 932;
  page.letters = {{u'\u8868', "\x95\x5C"}, {u'\u30BD', "\x83\x5C"}, {u'\u65E5', "\x93\xFA"}};
  // The bytes from 0xA1 to 0xDF stay out of both ranges, since in this code page they are letters
  // of one byte.
  for (int byte = 0x81; byte <= 0x9F; ++byte) page.leadBytes.insert(static_cast<uint8_t>(byte));
  for (int byte = 0xE0; byte <= 0xFC; ++byte) page.leadBytes.insert(static_cast<uint8_t>(byte));
  return page;
}

// `context` must be the CapturedLines to fill. A line whose text does not begin with its own name
// gets a mark added, so a test that compares the lines fails and shows which one it was. Windows
// are noted just for lines that have one, so the two lists need not run in step.
void CapturedLines::Take(void* context, const Line& line) {
  auto* captured = static_cast<CapturedLines*>(context);
  captured->lines.push_back(line.text);
  if (line.window != nullptr) captured->windows.push_back(line.window);
  if (strncmp(line.text, line.name, strlen(line.name)) != 0) {
    captured->lines.back() += "  <- does not begin with its name";
  }
}

RecordingKitOps::RecordingKitOps() = default;
RecordingKitOps::~RecordingKitOps() = default;

// Works on a copy and changes nothing, so it can be asked more than once; a handle reported as
// open drops out of a later answer once it is closed.
std::vector<std::string> RecordingKitOps::Problems() const {
  std::vector<std::string> problems = problems_;
  for (Handle handle : openHandles_) {
    problems.push_back("handle " + std::to_string(reinterpret_cast<uintptr_t>(handle)) +
                       " left open");
  }
  if (!blocks_.empty()) problems.push_back(std::to_string(blocks_.size()) + " blocks not released");
  if (!openKeys_.empty()) problems.push_back(std::to_string(openKeys_.size()) + " keys left open");
  return problems;
}

// The end is exclusive: a process from 100 until 500 is there at 499 and gone at 500. A kill
// counts at once, whatever the times say.
bool RecordingKitOps::Alive(const Run& run, const FakeProcess& process) const {
  const uint32_t now = Now(run);
  return run.killed.count(process.id) == 0 && now >= process.from && now < process.until;
}

bool RecordingKitOps::Shown(const Run& run, size_t index) const {
  const FakeWindow& window = run.tree.windows[index];
  if (!window.visible || Now(run) < window.from) return false;
  const auto answered = run.answeredAt.find(index);
  // With kForever the window stays up in spite of its answer. Otherwise one answered at 200 that
  // goes after 50 is still shown at 249 and gone at 250.
  if (answered != run.answeredAt.end() && window.goesAfterAnswer != kForever &&
      Now(run) >= answered->second + window.goesAfterAnswer) {
    return false;
  }
  for (const FakeProcess& process : run.tree.processes) {
    if (process.id == window.owner) return Alive(run, process);
  }
  // A window whose owner is not among the run's processes is not shown at all.
  return false;
}

// Either handle is enough, so the run is still found after ClosePipe has set the pipe to null.
// Once CloseProcess has cleared the other one as well, this throws.
RecordingKitOps::Run& RecordingKitOps::RunOf(const Started& started) {
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (started.pipe == HandleNumber(i, 0) || started.process == HandleNumber(i, 1)) {
      return runs_[i];
    }
  }
  throw std::logic_error("a handle that no start gave");
}

// Null passes without a note, so ClosePipe and CloseProcess, which clear their fields, may be
// called again on the same Started. Closing through a copy kept from before is noted.
void RecordingKitOps::CloseOne(Handle handle) {
  if (handle == nullptr) return;
  if (openHandles_.erase(handle) == 0) {
    problems_.push_back("handle " + std::to_string(reinterpret_cast<uintptr_t>(handle)) +
                        " closed but not open");
  }
}

bool RecordingKitOps::StartWithPipe(const char* program, char* commandLine, const char* folder,
                                    Started* started, uint32_t* error) {
  // Noted before the outcome is known, so failed starts count too. A null command line is marked
  // apart from an empty one, as both are kept as "".
  starts.push_back({program, commandLine == nullptr, commandLine != nullptr ? commandLine : "",
                    folder});
  FakeTree tree = HelperAlone(0);
  // The nth start takes the nth tree; with two trees given, a third start gets the helper alone.
  if (starts.size() <= trees.size()) tree = trees[starts.size() - 1];
  // A failed start makes no run and opens no handle, and `started` stays as the caller left it.
  if (tree.startError != 0) {
    *error = tree.startError;
    return false;
  }
  // Taken before the run is added, because it is the index the run will have and its handles are
  // built from it.
  const size_t number = runs_.size();
  runs_.push_back({tree, tick, {}, {}});
  *started = {HandleNumber(number, 0), HandleNumber(number, 1), HandleNumber(number, 2),
              tree.processes.at(0).id};
  openHandles_.insert({started->pipe, started->process, started->thread});
  return true;
}

// The pipe stays open as long as a living process has inherited it, so a child that outlives the
// helper keeps it open after the helper's end.
bool RecordingKitOps::PipeOpen(const Started& started) {
  Run& run = RunOf(started);
  if (openHandles_.count(started.pipe) == 0) problems_.push_back("pipe looked at after closing");
  for (const FakeProcess& process : run.tree.processes) {
    if (process.inherited && Alive(run, process)) return true;
  }
  // Just the first sight of the broken pipe is kept; kForever means that it has not been seen yet.
  if (pipeSeenBroken == kForever) pipeSeenBroken = Now(run);
  return false;
}

// Gives four processes of the system's, then the living ones of the latest run. Process 0 names
// itself as its parent, so a walk along the parents must be able to stop there.
bool RecordingKitOps::ListProcesses(void (*seen)(void* context, uint32_t id, uint32_t parent),
                                    void* context) {
  if (!processList) return false;
  // What else runs on the system: the idle process, the system, the shell
  // and a program of the shell's, none of them ours.
  seen(context, 0, 0);
  seen(context, 4, 0);
  seen(context, 1500, 4);
  seen(context, 1600, 1500);
  if (!runs_.empty()) {
    const Run& run = runs_.back();
    for (const FakeProcess& process : run.tree.processes) {
      if (Alive(run, process)) seen(context, process.id, process.parent);
    }
  }
  return true;
}

// The id is the window's index plus 1, which leaves 0 for none, and the first match in the tree's
// order wins. ReadWindow and AnswerWindow take the id back to an index in the latest run, so it
// must not be kept across another start.
WindowId RecordingKitOps::FindTreeWindow(const ProcessTree& tree) {
  if (runs_.empty()) return 0;
  const Run& run = runs_.back();
  for (size_t i = 0; i < run.tree.windows.size(); ++i) {
    if (Shown(run, i) && tree.Contains(run.tree.windows[i].owner)) return i + 1;
  }
  return 0;
}

void RecordingKitOps::ReadWindow(WindowId window, char* caption, size_t size,
                                 void (*text)(void* context, char* line), void* context) {
  const FakeWindow& shown = runs_.back().tree.windows.at(window - 1);
  // `size` must be at least 1, since it is unsigned and 0 - 1 would wrap. A caption of 10 bytes in
  // a buffer of 8 keeps its first 7.
  const size_t length = std::min(size - 1, shown.caption.size());
  memcpy(caption, shown.caption.data(), length);
  caption[length] = '\0';
  for (const std::string& line : shown.texts) {
    if (line.empty()) continue;
    // A static control's text as WM_GETTEXT gives it: at most 1023 bytes.
    char buffer[1024];
    const size_t cut = std::min(sizeof buffer - 1, line.size());
    memcpy(buffer, line.data(), cut);
    buffer[cut] = '\0';
    // The callback gets a writable copy that is gone after this pass, so it may change the line
    // but has to copy what it wants to keep.
    text(context, buffer);
  }
}

void RecordingKitOps::AnswerWindow(WindowId window) {
  Run& run = runs_.back();
  const size_t index = window - 1;
  answers.push_back({Now(run), run.tree.windows.at(index).caption});
  // emplace keeps the time of the first answer: answering again adds to `answers` but does not put
  // off the window's going.
  run.answeredAt.emplace(index, Now(run));
}

// The helper is killed even when `tree` is empty, while `ends` holds just the ids the caller
// listed. A process missing from the list lives on, and can still hold the pipe open.
void RecordingKitOps::EndTree(const Started& started, const ProcessTree& tree) {
  Run& run = RunOf(started);
  TreeEnd end{Now(run), {}};
  for (int i = 0; i < tree.size(); ++i) end.ids.push_back(tree.at(i));
  ends.push_back(end);
  run.killed.insert(started.id);
  for (uint32_t id : end.ids) run.killed.insert(id);
}

// The wait is noted but does not move the clock. Before the helper's `until` the answer is
// kEndedExitCode if it was killed and kStillActive if not; from then on it is the tree's exit
// code.
uint32_t RecordingKitOps::ExitCode(const Started& started, uint32_t waitMs) {
  Run& run = RunOf(started);
  exitWaits.push_back(waitMs);
  const FakeProcess& helper = run.tree.processes.at(0);
  if (run.killed.count(helper.id) != 0) {
    return Now(run) < helper.until ? kEndedExitCode : run.tree.exitCode;
  }
  return Now(run) < helper.until ? kStillActive : run.tree.exitCode;
}

void RecordingKitOps::ClosePipe(Started& started) {
  CloseOne(started.pipe);
  started.pipe = nullptr;
}

void RecordingKitOps::CloseProcess(Started& started) {
  CloseOne(started.thread);
  CloseOne(started.process);
  started.thread = nullptr;
  started.process = nullptr;
}

uint32_t RecordingKitOps::TickCount() { return tick; }

void RecordingKitOps::Sleep(uint32_t ms) {
  tick += ms + sleepOvershoot;
  // Counted apart from the tick, so the limit holds for the time slept, whatever tick a test
  // begins at.
  slept_ += ms + sleepOvershoot;
  if (slept_ > kRunawayMs) throw std::runtime_error("the wait never ends");
}

uint32_t RecordingKitOps::LastError() { return lastError; }

// Keeps to the meaning of GetSystemDirectory's result: the length without the NUL on success, the
// size needed with it when the buffer is too small. "C:\" gives 3 with a size of 4, but 4 with a
// size of 3, so a result below `size` means success. An empty folder plays the call's failure.
uint32_t RecordingKitOps::SystemFolder(char* folder, uint32_t size) {
  if (systemFolder.empty()) return 0;
  if (systemFolder.size() >= size) return static_cast<uint32_t>(systemFolder.size() + 1);
  memcpy(folder, systemFolder.c_str(), systemFolder.size() + 1);
  return static_cast<uint32_t>(systemFolder.size());
}

Module RecordingKitOps::LoadDll(const char* path) {
  loads.push_back(path);
  const std::string name = path;
  std::vector<std::string> candidates;
  if (name.find('\\') != std::string::npos) {
    candidates = {name};
  } else {
    // A bare name is looked for in the current folder first, so logic that leaves out the path
    // gets a decoy lying there and `loaded` shows it.
    candidates = {currentFolder + "\\" + name, systemFolder + "\\" + name};
  }
  for (const std::string& candidate : candidates) {
    if (dllFiles.count(candidate) != 0) {
      loaded.push_back(candidate);
      // `loaded` has just grown, also through earlier failures, so each module gets a number of
      // its own; the first is 0x400001 if nothing was asked for before it.
      const uintptr_t base = 0x400000 + loaded.size();
      modules_.push_back(reinterpret_cast<Module>(base));
      return modules_.back();
    }
  }
  // The empty entry keeps `loaded` in step with `loads`, one for each call.
  loaded.push_back("");
  return nullptr;
}

void RecordingKitOps::FreeDll(Module dll) {
  if (dll == nullptr) return;
  const auto found = std::find(modules_.begin(), modules_.end(), dll);
  if (found == modules_.end()) {
    problems_.push_back("a DLL freed that is not loaded");
  } else {
    modules_.erase(found);
  }
}

int RecordingKitOps::WideToAnsi(const char16_t* text, char* ansi, int size, bool noBestFit,
                                bool* usedDefault) {
  // Fails before converting anything and without setting `usedDefault`. The page's own error goes
  // to lastError, from which the caller can tell that the flag was refused.
  if (noBestFit && codePage.refusesNoBestFit != 0) {
    lastError = codePage.refusesNoBestFit;
    return 0;
  }
  std::string out;
  bool used = false;
  for (const char16_t* c = text; *c != u'\0'; ++c) {
    if (*c < 0x80) {
      out += static_cast<char>(*c);
      continue;
    }
    const FakeLetter* letter = nullptr;
    for (const FakeLetter& candidate : codePage.letters) {
      // The search runs on after a match, so of two entries for the same letter the later one
      // counts.
      if (candidate.wide == *c) letter = &candidate;
    }
    if (letter == nullptr || (letter->kind == FakeLetter::BestFit && noBestFit)) {
      out += '?';
      used = true;
    } else {
      out += letter->ansi;
    }
  }
  // Set before the size is looked at, so a call that just asks for the size learns of lost letters
  // too.
  if (usedDefault != nullptr) *usedDefault = used;
  return Deliver(out, ansi, size, &lastError);
}

int RecordingKitOps::AnsiToWide(const char* ansi, char16_t* wide, int size) {
  std::u16string out;
  for (const char* c = ansi; *c != '\0';) {
    const auto byte = static_cast<uint8_t>(*c);
    if (byte < 0x80) {
      out += static_cast<char16_t>(byte);
      ++c;
      continue;
    }
    const FakeLetter* letter = nullptr;
    for (const FakeLetter& candidate : codePage.letters) {
      // A best fit's bytes belong to another letter, so it is no match on the way back. strncmp
      // stops at a NUL, so a letter cut off at the end of the text does not match and nothing past
      // the end is read.
      if (candidate.kind != FakeLetter::BestFit &&
          strncmp(c, candidate.ansi.c_str(), candidate.ansi.size()) == 0) {
        letter = &candidate;
      }
    }
    if (letter != nullptr) {
      // A OneWay letter comes back as another one, which lets a test see a text that does not
      // survive the way there and back.
      out += letter->kind == FakeLetter::OneWay ? letter->back : letter->wide;
      c += letter->ansi.size();
    } else {
      out += kReplacement;
      // An unknown letter of two bytes is passed over whole, so its second byte is not taken for a
      // letter such as a backslash. A lead byte right before the NUL counts as one byte; stepping
      // two would carry the loop past the end.
      c += codePage.leadBytes.count(byte) != 0 && c[1] != '\0' ? 2 : 1;
    }
  }
  return Deliver(out, wide, size, &lastError);
}

bool RecordingKitOps::IsLeadByte(uint8_t byte) { return codePage.leadBytes.count(byte) != 0; }
uint32_t RecordingKitOps::AnsiCodePage() { return codePage.number; }
bool RecordingKitOps::On9x() { return nineX; }
const char* RecordingKitOps::AnsiCommandLine() { return ansiCommandLine.c_str(); }

const char16_t* RecordingKitOps::WideCommandLine() {
  return hasWideCommandLine ? wideCommandLine.c_str() : nullptr;
}

void* RecordingKitOps::Allocate(size_t bytes) {
  // The count rises for failing calls too, so a listed number fails that one call and a retry goes
  // under the next number.
  if (failingAllocations.count(++allocations_) != 0) return nullptr;
  // Exactly the bytes asked for, so that AddressSanitizer sees a write past
  // them; zeroed, as the platform's are.
  std::vector<char> block(bytes != 0 ? bytes : 1, 0);
  void* address = block.data();
  // Moving a vector hands over its storage, so the address taken before the move stays good and
  // serves as the key for Release. A request for 0 bytes has a block of 1, and so an address of
  // its own.
  blocks_.emplace(address, std::move(block));
  return address;
}

void RecordingKitOps::Release(void* block) {
  if (block == nullptr) return;
  if (blocks_.erase(block) == 0) problems_.push_back("a block released that is not one");
}

}  // namespace velmor::kit::testing_support

namespace velmor::kit::testing_support {

namespace {

constexpr uint32_t kErrorAccessDenied = 5;

// "A\B\C" gives "A\B", and "A" gives the empty path, which stands for the root itself.
std::u16string Parent(const std::u16string& path) {
  const size_t split = path.rfind(u'\\');
  return split == std::u16string::npos ? std::u16string() : path.substr(0, split);
}

std::u16string Joined(const std::u16string& path, const std::u16string& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// A name into the caller's `size` letters, as the registry's enumeration
// gives it.
uint32_t Give(const std::u16string& text, char16_t* name, uint32_t size) {
  if (text.size() + 1 > size) return kErrorMoreData;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = u'\0';
  return 0;
}

}  // namespace

// Just a to z are folded, and no length changes, which Subkeys relies on. The map is searched by
// folded names, while the spelling is kept beside them.
std::u16string FakeRegistry::Folded(const std::u16string& text) {
  std::u16string folded = text;
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return folded;
}

void FakeRegistry::Make(int root, const std::u16string& path) {
  if (path.empty() || Has(root, path)) return;
  // The parents are made first, so Subkeys can find each level from the one above. The recursion
  // ends at the root or at the first key that exists, whose spelling is left as it is.
  Make(root, Parent(path));
  keys[{root, Folded(path)}].path = path;
}

void FakeRegistry::Set(int root, const std::u16string& path, const std::u16string& name,
                       uint32_t type, const std::vector<uint8_t>& data) {
  Make(root, path);
  FakeKey& key = keys[{root, Folded(path)}];
  key.path = path;
  key.values[Folded(name)] = {name, FakeValue{type, data}};
}

void FakeRegistry::SetText(int root, const std::u16string& path, const std::u16string& name,
                           const std::u16string& text, uint32_t type) {
  Set(root, path, name, type, Utf16Data(text));
}

bool FakeRegistry::Has(int root, const std::u16string& path) const {
  return path.empty() || keys.count({root, Folded(path)}) != 0;
}

// The pointer leads into the registry itself, so it must not be used after the value or its key is
// deleted.
const FakeValue* FakeRegistry::Value(int root, const std::u16string& path,
                                     const std::u16string& name) const {
  const auto key = keys.find({root, Folded(path)});
  if (key == keys.end()) return nullptr;
  const auto value = key->second.values.find(Folded(name));
  return value == key->second.values.end() ? nullptr : &value->second.second;
}

std::vector<std::u16string> FakeRegistry::Subkeys(int root, const std::u16string& path) const {
  std::vector<std::u16string> names;
  // The keys below `path` stand together in the map's order.
  const std::u16string below = path.empty() ? std::u16string() : Folded(path) + u"\\";
  // The backslash at the end of `below` leaves out the key itself and its neighbours: for "Soft"
  // the search is for "SOFT\", which "SOFTWARE" does not begin with.
  for (auto key = keys.lower_bound({root, below});
       key != keys.end() && key->first.first == root &&
       key->first.second.compare(0, below.size(), below) == 0;
       ++key) {
    const std::u16string rest = key->first.second.substr(below.size());
    // An empty rest is the root's own entry, which Set makes for a value directly under the root.
    // A rest with a backslash is a key further down.
    if (!rest.empty() && rest.find(u'\\') == std::u16string::npos) {
      names.push_back(key->second.path.substr(below.size()));
    }
  }
  return names;
}

// Low byte first, with the NUL included: "A" becomes 41 00 00 00, and an empty text still gives
// two bytes.
std::vector<uint8_t> Utf16Data(const std::u16string& text) {
  std::vector<uint8_t> data;
  for (char16_t c : text + u'\0') {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return data;
}

uint32_t RecordingKitOps::ReadWholeFile(const char* path, uint32_t maxBytes, uint8_t** data,
                                        uint32_t* size) {
  *data = nullptr;
  *size = 0;
  const auto error = fileErrors.find(path);
  if (error != fileErrors.end()) return error->second;
  const auto file = files.find(path);
  if (file == files.end()) return kErrorFileNotFound;
  // A file of exactly `maxBytes` still passes.
  if (file->second.size() > maxBytes) return kErrorFileTooLarge;
  // One byte more than the file holds, so the content is followed by a zero that `size` does not
  // count. The caller owns the block and has to give it to Release.
  auto* block = static_cast<uint8_t*>(Allocate(file->second.size() + 1));
  if (block == nullptr) return kErrorNotEnoughMemory;
  std::copy(file->second.begin(), file->second.end(), block);
  *data = block;
  *size = static_cast<uint32_t>(file->second.size());
  return 0;
}

uint32_t RecordingKitOps::WriteNewFile(const char* path, const uint8_t* data, uint32_t size) {
  const auto error = fileErrors.find(path);
  if (error != fileErrors.end()) return error->second;
  // A file already there keeps its content; the logic has to remove it first to write it anew.
  if (files.count(path) != 0) return kErrorFileExists;
  files[path].assign(data, data + size);
  return 0;
}

bool RecordingKitOps::FileExists(const char* path) { return files.count(path) != 0; }

uint32_t RecordingKitOps::RemoveFile(const char* path) {
  return files.erase(path) != 0 ? 0 : kErrorFileNotFound;
}

bool RecordingKitOps::RemoveEmptyFolder(const char* path) {
  // Folders exist here just as the beginnings of file paths. With the backslash added, "C:\App" is
  // not held back by a file in "C:\Apps".
  const std::string inside = std::string(path) + "\\";
  for (const auto& file : files) {
    if (file.first.compare(0, inside.size(), inside) == 0) return false;
  }
  removedFolders.push_back(path);
  return true;
}

RecordingKitOps::OpenKeyState* RecordingKitOps::KeyOf(RegistryKey key) {
  const auto open = openKeys_.find(key);
  if (open != openKeys_.end()) return &open->second;
  problems_.push_back("a registry key used that is not open");
  return nullptr;
}

uint32_t RecordingKitOps::WriteError(const OpenKeyState& key) const {
  // Missing write access comes before a scripted error, so a test that scripts one still sees a
  // key opened for reading alone.
  if (!key.write) return kErrorAccessDenied;
  const auto error = writeErrors.find({key.root, FakeRegistry::Folded(key.path)});
  return error != writeErrors.end() ? error->second : 0;
}

uint32_t RecordingKitOps::OpenKey(int root, const char16_t* path, bool write, bool create,
                                  RegistryKey* key) {
  const std::u16string name = path;
  if (root < 0 || root > 6 || root == 4) return kErrorInvalidParameter;
  // Looked up before the key itself, so an error can be scripted for a key that does not exist.
  const auto error = keyErrors.find({root, FakeRegistry::Folded(name)});
  if (error != keyErrors.end()) return error->second;
  if (!registry.Has(root, name)) {
    if (!create) return kErrorFileNotFound;
    if (!write) problems_.push_back("a key made without write access");
    registry.Make(root, name);
  }
  *key = reinterpret_cast<RegistryKey>(nextKey_++);
  // Each opening has its own entry, so one key can be open twice with different access.
  openKeys_[*key] = {root, name, write};
  return 0;
}

void RecordingKitOps::CloseKey(RegistryKey key) {
  if (openKeys_.erase(key) == 0) problems_.push_back("a registry key closed that is not open");
}

uint32_t RecordingKitOps::QueryValue(RegistryKey key, const char16_t* name, uint32_t* type,
                                     uint8_t* data, uint32_t* size) {
  const OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  const FakeValue* value = registry.Value(open->root, open->path, name);
  if (value == nullptr) return kErrorFileNotFound;
  *type = value->type;
  const auto held = static_cast<uint32_t>(value->data.size());
  // Null `data` asks for the size and succeeds. Too small a buffer is left untouched: 10 bytes
  // held and room for 4 give kErrorMoreData and a size of 10, with the type already set.
  if (data != nullptr && held > *size) {
    *size = held;
    return kErrorMoreData;
  }
  if (data != nullptr) std::copy(value->data.begin(), value->data.end(), data);
  *size = held;
  return 0;
}

uint32_t RecordingKitOps::SetValue(RegistryKey key, const char16_t* name, uint32_t type,
                                   const uint8_t* data, uint32_t size) {
  const OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  if (const uint32_t error = WriteError(*open); error != 0) return error;
  registry.Set(open->root, open->path, name, type, std::vector<uint8_t>(data, data + size));
  return 0;
}

uint32_t RecordingKitOps::DeleteValue(RegistryKey key, const char16_t* name) {
  const OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  if (const uint32_t error = WriteError(*open); error != 0) return error;
  auto found = registry.keys.find({open->root, FakeRegistry::Folded(open->path)});
  if (found == registry.keys.end() || found->second.values.erase(FakeRegistry::Folded(name)) == 0) {
    return kErrorFileNotFound;
  }
  return 0;
}

uint32_t RecordingKitOps::DeleteKey(RegistryKey key, const char16_t* name) {
  const OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  if (const uint32_t error = WriteError(*open); error != 0) return error;
  const std::u16string path = Joined(open->path, name);
  if (!registry.Has(open->root, path)) return kErrorFileNotFound;
  // The NT family's call refuses a key with subkeys; the 9x family's would
  // delete them, which the logic must never ask of it.
  if (!registry.Subkeys(open->root, path).empty()) {
    if (nineX) problems_.push_back("a key with subkeys deleted on the 9x family");
    return kErrorAccessDenied;
  }
  // No subkey is left at this point, so taking out this one entry, values included, leaves no key
  // without its parent.
  registry.keys.erase({open->root, FakeRegistry::Folded(path)});
  return 0;
}

uint32_t RecordingKitOps::EnumKey(RegistryKey key, uint32_t index, char16_t* name,
                                  uint32_t size) {
  OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  // The names are listed at the first call and kept for as long as this key is open. Subkeys
  // deleted in between do not shift the indexes, and new ones show up once the key is opened
  // again.
  if (!open->listed) open->subkeys = registry.Subkeys(open->root, open->path);
  open->listed = true;
  if (index >= open->subkeys.size()) return kErrorNoMoreItems;
  return Give(open->subkeys[index], name, size);
}

uint32_t RecordingKitOps::EnumValue(RegistryKey key, uint32_t index, char16_t* name,
                                    uint32_t size) {
  const OpenKeyState* open = KeyOf(key);
  if (open == nullptr) return kErrorInvalidParameter;
  // Unlike EnumKey, this looks at the values as they are now. After the value at index 0 is
  // deleted, the next one stands at 0, so a loop that deletes while counting up would pass over
  // some.
  const auto found = registry.keys.find({open->root, FakeRegistry::Folded(open->path)});
  if (found == registry.keys.end() || index >= found->second.values.size()) {
    return kErrorNoMoreItems;
  }
  auto value = found->second.values.begin();
  std::advance(value, index);
  return Give(value->second.first, name, size);
}

}  // namespace velmor::kit::testing_support
