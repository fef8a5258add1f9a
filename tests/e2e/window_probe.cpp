// Waits for a top-level window with the given caption, prints what it shows
// and closes it with the keyboard, as a person would: it brings the window
// to the front and presses Enter.
//
//   window_probe CAPTION [TIMEOUT_MS]
//
// Output, one line each, tab-separated, texts with \\ \r \n \t escaped:
//   caption<TAB>text
//   <window class><TAB>text          for every child control, in Z order
//   closed<TAB>keyboard              once the window is gone
// Exit codes: 0 closed by Enter, 2 no such window in time, 3 Enter did not
// close it (it is then closed with a command so that the program can end).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* g_caption = nullptr;
HWND g_found = nullptr;

void PrintEscaped(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '\\': std::fputs("\\\\", stdout); break;
      case '\r': std::fputs("\\r", stdout); break;
      case '\n': std::fputs("\\n", stdout); break;
      case '\t': std::fputs("\\t", stdout); break;
      default: std::fputc(*c, stdout);
    }
  }
}

void PrintField(const char* kind, const char* text) {
  std::fputs(kind, stdout);
  std::fputc('\t', stdout);
  PrintEscaped(text);
  std::fputc('\n', stdout);
}

BOOL CALLBACK FindTopLevel(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  char text[512];
  GetWindowTextA(window, text, sizeof text);
  if (std::strcmp(text, g_caption) != 0) return TRUE;
  g_found = window;
  return FALSE;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  char className[128] = "";
  GetClassNameA(child, className, sizeof className);
  static char text[8192];
  text[0] = '\0';
  // WM_GETTEXT reads across processes where GetWindowText would not.
  SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  PrintField(className, text);
  return TRUE;
}

void PressEnter() {
  INPUT keys[2];
  std::memset(keys, 0, sizeof keys);
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_RETURN;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

bool WaitGone(HWND window, DWORD milliseconds) {
  for (DWORD waited = 0; waited < milliseconds; waited += 50) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    Sleep(50);
  }
  return !IsWindow(window) || !IsWindowVisible(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: window_probe CAPTION [TIMEOUT_MS]\n", stderr);
    return 64;
  }
  g_caption = argv[1];
  const DWORD timeout = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;

  for (DWORD waited = 0; g_found == nullptr; waited += 50) {
    EnumWindows(FindTopLevel, 0);
    if (g_found != nullptr) break;
    if (waited >= timeout) {
      PrintField("missing", g_caption);
      return 2;
    }
    Sleep(50);
  }
  // Let the dialog finish laying itself out before it is read.
  Sleep(300);

  char caption[512] = "";
  GetWindowTextA(g_found, caption, sizeof caption);
  PrintField("caption", caption);
  EnumChildWindows(g_found, PrintChild, 0);
  std::fflush(stdout);

  for (int attempt = 0; attempt < 10; ++attempt) {
    SetForegroundWindow(g_found);
    Sleep(100);
    if (GetForegroundWindow() == g_found) PressEnter();
    if (WaitGone(g_found, 1000)) {
      PrintField("closed", "keyboard");
      return 0;
    }
  }
  PostMessageA(g_found, WM_COMMAND, IDOK, 0);
  PrintField("closed", WaitGone(g_found, 3000) ? "command" : "no");
  return 3;
}
