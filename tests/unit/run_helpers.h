// Running a program body to its end against RecordingOps, and what the
// tests of whole runs and of the platform probe share.
#ifndef VELMOR_TESTS_UNIT_RUN_HELPERS_H
#define VELMOR_TESTS_UNIT_RUN_HELPERS_H

#include <initializer_list>
#include <stdint.h>
#include <string>
#include <vector>

#include "core/launch_step.h"
#include "tests/unit/recording_ops.h"

namespace velmor {
namespace testing_support {

// How a run ended: through ExitProcess, through a raised error, or (a fault)
// by RunProgram returning, which the frame must never do.
struct RunEnd {
  enum Kind { Exited, Raised, Returned } kind = Returned;
  uint32_t exitCode = 0;
  RaisedError error{};
};

inline RunEnd RunToEnd(RecordingOps& ops, ProgramBody body) {
  RunEnd end;
  try {
    RunProgram(ops, body);
  } catch (const ProcessExit& exit) {
    end.kind = RunEnd::Exited;
    end.exitCode = exit.exitCode;
  } catch (const RaisedError& error) {
    end.kind = RunEnd::Raised;
    end.error = error;
  }
  return end;
}

using Lines = std::vector<std::string>;

inline Lines Join(std::initializer_list<Lines> parts) {
  Lines lines;
  for (const Lines& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// The keys the platform probe reads, as the fake names them.
inline constexpr char kNtKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr char k9xKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// The usual machine: a Windows 9x-style layout with both tools present.
inline void ScriptUsualMachine(RecordingOps& ops, const std::string& installDir) {
  ops.currentDirectory = installDir;
  ops.systemDirectories = {"C:\\WINDOWS\\SYSTEM"};
  ops.windowsDirectories = {"C:\\WINDOWS"};
  ops.files = {"C:\\WINDOWS\\SYSTEM\\regsvr32.exe", "C:\\WINDOWS\\regedit.exe"};
}

}  // namespace testing_support
}  // namespace velmor

#endif  // VELMOR_TESTS_UNIT_RUN_HELPERS_H
