// Raising an exception and the top-level report of one that nobody catches.
//
// A raise is a real structured exception. Nothing in the programs handles it,
// so the system's unhandled-exception filter is asked first: with a debugger
// attached the exception goes to the debugger, otherwise it reaches the filter
// installed here, which shows the report and ends the process with code 1.
#include "core/win32/error_report.h"

#include <windows.h>

#include "core/error_text.h"
#include "core/program_title.h"
#include "core/win32/system_dlls.h"

namespace velmor {

namespace {

LONG WINAPI ReportUncaughtException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != kVelmorException ||
      record->NumberParameters != kVelmorExceptionArguments) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ShowErrorReport(reinterpret_cast<const char*>(record->ExceptionInformation[0]),
                  *reinterpret_cast<const Text*>(record->ExceptionInformation[1]),
                  reinterpret_cast<const void*>(record->ExceptionInformation[2]));
  ::ExitProcess(1);
}

}  // namespace

void InstallErrorReport() { ::SetUnhandledExceptionFilter(ReportUncaughtException); }

void RaiseAt(const char* className, const Text& message, const void* raiseAddress) {
  // The raising frame stays on the stack while the filter runs, so the
  // filter may read the class name and message where they are.
  const ULONG_PTR arguments[kVelmorExceptionArguments] = {
      reinterpret_cast<ULONG_PTR>(className), reinterpret_cast<ULONG_PTR>(&message),
      reinterpret_cast<ULONG_PTR>(raiseAddress)};
  ::RaiseException(kVelmorException, EXCEPTION_NONCONTINUABLE, kVelmorExceptionArguments,
                   arguments);
  ::ExitProcess(1);
}

void ShowErrorReport(const char* className, const Text& message, const void* raiseAddress) {
  MEMORY_BASIC_INFORMATION region;
  FillZero(&region, sizeof region);
  ::VirtualQuery(raiseAddress, &region, sizeof region);
  const HMODULE module = static_cast<HMODULE>(region.AllocationBase);

  Text modulePath;
  const DWORD length = module != nullptr
                           ? ::GetModuleFileNameA(module, modulePath.Buffer(),
                                                  static_cast<DWORD>(Text::Room()))
                           : 0;
  modulePath.SetSize(length);
  const char* fileName =
      modulePath.c_str() +
      FindFileName(modulePath.c_str(), modulePath.size(), ::IsDBCSLeadByte).start;

  const uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raiseAddress) -
                                                reinterpret_cast<uintptr_t>(module));
  Text report;
  FormatErrorReport(className, fileName, offset, message, report);
  VELMOR_USER32(MessageBoxA)(nullptr, report.c_str(), kErrorReportCaption,
                             MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace velmor
