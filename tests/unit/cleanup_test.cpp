// velmor-cleanup run whole through RunProgram: the call sequence on each
// family, every way the run can end early, and which files it deletes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "cleanup/cleanup.h"
#include "cleanup_starts.h"
#include "tests/unit/run_helpers.h"

namespace velmor {
namespace testing_support {
namespace {

const std::string kInstall = "C:\\Programme\\Paket";
const std::string kSys = "C:\\WINNT\\system32";
const std::string kOtherSys = "D:\\leer";

namespace rows = velmor_behaviour::cleanup;

// The leftovers and the uninstaller, from the behaviour table; the tests
// below name the leftovers in its order.
static_assert(sizeof rows::kLeftovers / sizeof *rows::kLeftovers == 3, "three leftovers");
const std::string kPlaylist = kInstall + rows::kLeftovers[0];
const std::string kErrLog = kInstall + rows::kLeftovers[1];
const std::string kRegLog = kInstall + rows::kLeftovers[2];
static_assert(sizeof rows::kStarts / sizeof *rows::kStarts == 4,
              "three registrations and the uninstaller");
const std::string kUninstaller = kInstall + rows::kStarts[3].file;

// A machine of the NT family with everything in place.
void ScriptMachine(RecordingOps& ops) {
  ops.currentDirectory = kInstall;
  ops.systemDirectories = {kSys};
  ops.files = {kSys + "\\regsvr32.exe", kPlaylist, kErrLog, kRegLog, kUninstaller};
  ops.folders = {kInstall, kInstall + "\\Filters", kInstall + "\\Filters\\AC3Filter",
                 kInstall + "\\Filters\\ffdshow", kInstall + "\\config"};
  ops.registry[kNtKey] = {{"ProductName", StringValue("Microsoft Windows 2000")},
                          {"CurrentVersion", StringValue("5.0")}};
  ops.registry[k9xKey] = {};
  ops.platformId = kVerPlatformWin32Nt;
  ops.lastError = 2;
  ops.lastErrorText = "Das System kann die angegebene Datei nicht finden.\r\n";
}

// The probe's own calls are its tests' business; here only where it runs.
Lines CollapseProbe(const Lines& calls) {
  Lines lines;
  for (const std::string& call : calls) {
    const bool probe = call.rfind("GetVersionExA", 0) == 0 || call.rfind("Reg", 0) == 0 ||
                       call.rfind("Heap", 0) == 0;
    if (!probe) {
      lines.push_back(call);
    } else if (lines.empty() || lines.back() != "GetPlatformDescription") {
      lines.push_back("GetPlatformDescription");
    }
  }
  return lines;
}

struct Step {
  std::string workFolder;
  std::string application;
  std::string arguments;
};

// A step from its row of the behaviour table (velmor-cleanup on NT with
// the uninstaller there), on this machine.
Step FromRow(const velmor_behaviour::Start& row) {
  const std::string& folder = row.folder == velmor_behaviour::kInstall ? kInstall : kSys;
  return {row.workFolder, folder + row.file, row.arguments};
}

// The registrations of AC3Filter, ffdshow and cddareader, and the uninstaller.
const Step kA = FromRow(rows::kStarts[0]);
const Step kB = FromRow(rows::kStarts[1]);
const Step kC = FromRow(rows::kStarts[2]);
const Step kU = FromRow(rows::kStarts[3]);

Lines UpToStart(const Step& step) {
  return {"GetSystemDirectoryA", "FileExists " + kSys + "\\regsvr32.exe",
          "SetCurrentDirectoryA " + kInstall + step.workFolder,
          "CreateProcessA app=" + step.application + " cmd='" + step.arguments +
              "' cb=ok zeroed=yes"};
}

// A step that starts its program as the `n`th start of the run.
Lines Started(const Step& step, int n) {
  return Join({UpToStart(step),
               {"CloseHandle thread " + std::to_string(n),
                "CloseHandle process " + std::to_string(n)}});
}

Lines StartFails(const Step& step) { return Join({UpToStart(step), {"RaiseLastOSError 2"}}); }

const Lines kBegin = {"GetCurrentDirectoryA"};
const Lines kProbe = {"GetPlatformDescription"};
const Lines kDeleteAll = {"FileExists " + kPlaylist, "DeleteFileA " + kPlaylist,
                          "FileExists " + kErrLog,   "DeleteFileA " + kErrLog,
                          "FileExists " + kRegLog,   "DeleteFileA " + kRegLog};
const Lines kDeleteNone = {"FileExists " + kPlaylist, "FileExists " + kErrLog,
                           "FileExists " + kRegLog};
const Lines kCheckUninstaller = {"FileExists " + kUninstaller};
const Lines kStopNoFolder = {"GetSystemDirectoryA", "ShowMessage getsysdir failed"};
const Lines kStopNoTool = {"GetSystemDirectoryA", "FileExists " + kOtherSys + "\\regsvr32.exe",
                           "ShowMessage " + kOtherSys + "\\regsvr32.exe found failed"};
const Lines kExit = {"ExitProcess 0"};

struct CleanupCase {
  const char* name;
  std::function<void(RecordingOps&)> script;
  Lines expected;
  // Empty for a run that ends with exit code 0.
  std::string raisedClass = {};
  std::string raisedMessage = {};
};

std::ostream& operator<<(std::ostream& out, const CleanupCase& c) { return out << c.name; }

class CleanupRun : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupRun, MakesExactlyTheseCallsAndEndsAsExpected) {
  RecordingOps ops;
  ScriptMachine(ops);
  GetParam().script(ops);
  const std::set<std::string> filesBefore = ops.files;

  const RunEnd end = RunToEnd(ops, Cleanup);

  EXPECT_EQ(CollapseProbe(ops.calls), GetParam().expected);
  EXPECT_EQ(ops.HeapProblems(), Lines{});
  if (GetParam().raisedClass.empty()) {
    ASSERT_EQ(end.kind, RunEnd::Exited);
    EXPECT_EQ(end.exitCode, 0u);
  } else {
    ASSERT_EQ(end.kind, RunEnd::Raised);
    EXPECT_EQ(end.error.className, GetParam().raisedClass);
    if (GetParam().raisedClass == kEOSError) {
      EXPECT_EQ(end.error.code, 2u);
    }
    if (!GetParam().raisedMessage.empty()) {
      EXPECT_EQ(end.error.message, GetParam().raisedMessage);
    }
  }

  // Whatever the row: a deletion only of a file that the file test has just found.
  for (size_t i = 0; i < ops.calls.size(); ++i) {
    const std::string& call = ops.calls[i];
    if (call.rfind("DeleteFileA ", 0) != 0) continue;
    const std::string path = call.substr(sizeof "DeleteFileA " - 1);
    EXPECT_TRUE(filesBefore.count(path) != 0) << call;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(ops.calls[i - 1], "FileExists " + path);
  }
}

void Win9x(RecordingOps& ops) { ops.platformId = kVerPlatformWin32Windows; }
void NoUninstaller(RecordingOps& ops) { ops.files.erase(kUninstaller); }

INSTANTIATE_TEST_SUITE_P(
    Cleanup, CleanupRun,
    ::testing::Values(
        CleanupCase{"nt",
                    [](RecordingOps&) {},
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, Started(kU, 4), kExit})},
        CleanupCase{"nt_without_uninstaller", NoUninstaller,
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, kExit})},
        CleanupCase{"win9x", Win9x,
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, kDeleteAll,
                          kCheckUninstaller, Started(kU, 3), kExit})},
        CleanupCase{"win9x_without_uninstaller",
                    [](RecordingOps& ops) {
                      Win9x(ops);
                      NoUninstaller(ops);
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, kDeleteAll,
                          kCheckUninstaller, kExit})},
        // The description is "win9x (version 5.0)": not the 9x family.
        CleanupCase{"nt_product_named_win9x",
                    [](RecordingOps& ops) {
                      ops.registry[kNtKey]["ProductName"] = StringValue("win9x");
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, Started(kU, 4), kExit})},
        // A ProductName of 1 MiB is read whole, describes no 9x system, and
        // the run goes on to the cddareader registration and all after it.
        CleanupCase{"nt_product_name_of_1_mib",
                    [](RecordingOps& ops) {
                      ops.registry[kNtKey]["ProductName"] =
                          StringValue(std::string(1048575, 'W'));
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, Started(kU, 4), kExit})},
        CleanupCase{"only_err_log_there",
                    [](RecordingOps& ops) {
                      ops.files.erase(kPlaylist);
                      ops.files.erase(kRegLog);
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          {"FileExists " + kPlaylist, "FileExists " + kErrLog,
                           "DeleteFileA " + kErrLog, "FileExists " + kRegLog},
                          kCheckUninstaller, Started(kU, 4), kExit})},
        CleanupCase{"folders_named_like_the_files",
                    [](RecordingOps& ops) {
                      for (const std::string& path : {kPlaylist, kErrLog, kRegLog, kUninstaller}) {
                        ops.files.erase(path);
                        ops.folders.insert(path);
                      }
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteNone, kCheckUninstaller, kExit})},
        // The same names next to, above and below the installation folder,
        // and in the current directory the last step left behind.
        CleanupCase{"same_names_outside_the_install_folder",
                    [](RecordingOps& ops) {
                      for (const std::string& path : {kPlaylist, kErrLog, kRegLog, kUninstaller}) {
                        ops.files.erase(path);
                      }
                      ops.files.insert({"C:\\Programme\\Err.log", "C:\\config\\playlist.m3u",
                                        "\\Reg.log", kSys + "\\unins000.exe",
                                        kInstall + "\\Filters\\Err.log",
                                        kInstall + "\\Filters\\config\\playlist.m3u",
                                        kInstall + "\\Filters\\unins000.exe",
                                        "C:\\Programme\\PaketReg.log"});
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteNone, kCheckUninstaller, kExit})},

        // Stops after a message: exit code 0, nothing later.
        CleanupCase{"stop_in_a",
                    [](RecordingOps& ops) { ops.systemDirectories = {""}; },
                    Join({kBegin, kStopNoFolder, kExit})},
        CleanupCase{"stop_in_b",
                    [](RecordingOps& ops) { ops.systemDirectories = {kSys, kOtherSys}; },
                    Join({kBegin, Started(kA, 1), kStopNoTool, kExit})},
        CleanupCase{"stop_in_c",
                    [](RecordingOps& ops) { ops.systemDirectories = {kSys, kSys, ""}; },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, kStopNoFolder,
                          kExit})},
        CleanupCase{"stop_in_u",
                    [](RecordingOps& ops) {
                      ops.systemDirectories = {kSys, kSys, kSys, kOtherSys};
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, kStopNoTool, kExit})},
        CleanupCase{"stop_in_u_win9x",
                    [](RecordingOps& ops) {
                      Win9x(ops);
                      ops.systemDirectories = {kSys, kSys, ""};
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, kDeleteAll,
                          kCheckUninstaller, kStopNoFolder, kExit})},

        // Failed starts: the OS error, nothing after it.
        CleanupCase{"start_fails_in_a",
                    [](RecordingOps& ops) { ops.failingStarts = {1}; },
                    Join({kBegin, StartFails(kA)}), kEOSError},
        CleanupCase{"start_fails_in_b",
                    [](RecordingOps& ops) { ops.failingStarts = {2}; },
                    Join({kBegin, Started(kA, 1), StartFails(kB)}), kEOSError},
        CleanupCase{"start_fails_in_c",
                    [](RecordingOps& ops) { ops.failingStarts = {3}; },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, StartFails(kC)}),
                    kEOSError},
        CleanupCase{"start_fails_in_u",
                    [](RecordingOps& ops) { ops.failingStarts = {4}; },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe, Started(kC, 3),
                          kDeleteAll, kCheckUninstaller, StartFails(kU)}),
                    kEOSError},

        // The probe's registry error: after A and B, before any deletion.
        CleanupCase{"registry_error",
                    [](RecordingOps& ops) {
                      ops.registry[kNtKey]["ProductName"] = BinaryValue(platform::kRegDword, {5, 0, 0, 0});
                    },
                    Join({kBegin, Started(kA, 1), Started(kB, 2), kProbe,
                          {"Raise ERegistryException Ung\xFCltiger Datentyp f\xFCr "
                           "'ProductName'"}}),
                    kERegistryException, "Ung\xFCltiger Datentyp f\xFCr 'ProductName'"}),
    [](const ::testing::TestParamInfo<CleanupCase>& info) { return info.param.name; });

// The uninstaller is handed a command line that is there and empty: a null
// one would make its path the command line.
TEST(Cleanup, StartsTheUninstallerWithAnEmptyButPresentCommandLine) {
  RecordingOps ops;
  ScriptMachine(ops);

  ASSERT_EQ(RunToEnd(ops, Cleanup).kind, RunEnd::Exited);

  ASSERT_EQ(ops.starts.size(), 4u);
  EXPECT_EQ(ops.starts[3].application, kUninstaller);
  EXPECT_FALSE(ops.starts[3].commandLineNull);
  EXPECT_EQ(ops.starts[3].commandLine, "");
  // It inherits the installation folder as its current directory.
  EXPECT_EQ(ops.currentDirectory, kInstall);
}

// Without a known installation folder the leftover paths would name files at
// the root of the current drive, and the uninstaller one there too; none of
// them is even looked for.
TEST(Cleanup, DeletesAndStartsNothingThereWhenTheInstallFolderIsEmpty) {
  RecordingOps ops;
  ScriptMachine(ops);
  ops.currentDirectory = "";
  for (const char* leftover : rows::kLeftovers) ops.files.insert(leftover);
  ops.files.insert(rows::kStarts[3].file);

  const RunEnd end = RunToEnd(ops, Cleanup);

  ASSERT_EQ(end.kind, RunEnd::Exited);
  EXPECT_EQ(end.exitCode, 0u);
  for (const std::string& call : ops.calls) {
    EXPECT_EQ(call.rfind("DeleteFileA", 0), std::string::npos) << call;
    EXPECT_EQ(call.find(".log"), std::string::npos) << call;
    EXPECT_EQ(call.find("playlist"), std::string::npos) << call;
    EXPECT_EQ(call.find("unins000"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
