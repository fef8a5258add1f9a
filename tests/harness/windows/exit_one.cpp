// A stand-in for a helper that fails without a word: it ends at once with
// exit code 1, shows no window and starts nothing. A GUI program, as the
// helpers are, so that no console comes up for it.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 1; }
