// Linked into a program, makes its system folder query answer nothing,
// which Wine itself cannot be made to do: every call of GetSystemDirectoryA
// goes through its import slot, and this brings the program its own slot,
// which points at a function that answers 0. The program's code is left as
// it is, so its own path to the stop is the one that runs.
#include <windows.h>

namespace {

UINT WINAPI AnswerNoSystemFolder(LPSTR, UINT) { return 0; }

}  // namespace

#ifdef _WIN64
#define VELMOR_IMPORT_SLOT "__imp_GetSystemDirectoryA"
#else
#define VELMOR_IMPORT_SLOT "__imp__GetSystemDirectoryA@8"
#endif
extern "C" decltype(&GetSystemDirectoryA) g_getSystemDirectorySlot __asm__(VELMOR_IMPORT_SLOT);
decltype(&GetSystemDirectoryA) g_getSystemDirectorySlot = AnswerNoSystemFolder;
