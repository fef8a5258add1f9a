// Reference: a GUI program that does nothing at all, linked as the programs are.
#include <windows.h>

extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
  ExitProcess(0);
}
