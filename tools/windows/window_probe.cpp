// Waits for a top-level window with the given caption, prints what it shows
// and closes it as a person would: it brings the window to the front and
// presses Enter or Esc, or clicks the close box with the mouse.
//
//   window_probe CAPTION [TIMEOUT_MS [enter|escape|closebox]]
//   window_probe CAPTION TIMEOUT_MS press LABEL...
//
// A CAPTION ending in "*" matches every caption that begins with the rest
// (a wizard names its page after a colon).
//
// "press" clicks the buttons named, one after the other, each as soon as it
// is shown and enabled in a window of that caption (a wizard's pages:
// "Uninstall", then "Close"; or a question, then a report, each a box of its
// own); their "&" marks do not count. It is done once no window of the
// caption is left.
//
// Output, one line each, tab-separated, texts with \\ \r \n \t escaped:
//   caption<TAB>text
//   <kind><TAB>text        for every visible child control, in Z order; the
//                          kind is the window class, but "Icon" for a static
//                          control that shows an icon rather than text
//   pressed<TAB>label      for each button pressed
//   closed<TAB>enter|escape|closebox|press   once the window (for press:
//                          every window of the caption) is gone
// Exit codes: 0 closed the way asked, 2 no such window in time, 3 that way
// did not close it (it is then closed with a command so that the program can
// end), 64 bad arguments.
//
// The close box can only be clicked where Wine draws the frame itself (the
// program's AppDefaults "X11 Driver" key has Managed = "N"): the test display
// has no window manager to draw one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "person_input.h"
#include "window_wait.h"

namespace {

using velmor_test::ClickAt;
using velmor_test::PressKey;
using velmor_test::WaitUntil;
using velmor_test::WaitUntilGone;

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

// A visible top-level window of the caption looked for.
bool IsLookedFor(HWND window) {
  if (!IsWindowVisible(window)) return false;
  char text[512];
  GetWindowTextA(window, text, sizeof text);
  // "Name*" stands for every caption that begins with "Name".
  const size_t length = std::strlen(g_caption);
  const bool prefix = length > 0 && g_caption[length - 1] == '*';
  return prefix ? std::strncmp(text, g_caption, length - 1) == 0
                : std::strcmp(text, g_caption) == 0;
}

// Writes the first window of the caption into the HWND `parameter` points at.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM parameter) {
  if (!IsLookedFor(window)) return TRUE;
  *reinterpret_cast<HWND*>(parameter) = window;
  return FALSE;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  // What is hidden is not what a user sees.
  if (!IsWindowVisible(child)) return TRUE;
  char className[128] = "";
  GetClassNameA(child, className, sizeof className);
  const bool icon = std::strcmp(className, "Static") == 0 &&
                    (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
  static char text[8192];
  text[0] = '\0';
  // WM_GETTEXT reads across processes where GetWindowText would not.
  SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  PrintField(icon ? "Icon" : className, text);
  return TRUE;
}

LRESULT HitTest(HWND window, int x, int y) {
  DWORD_PTR hit = HTNOWHERE;
  SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
  return static_cast<LRESULT>(hit);
}

// A point of the close box, as the window itself answers the hit test; a
// little inside its top-right corner, so that the click is not on the edge.
bool FindCloseBox(HWND window, POINT* point) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  for (int y = rect.top; y < rect.top + 40 && y < rect.bottom; ++y) {
    for (int x = rect.right - 1; x > rect.right - 80 && x > rect.left; --x) {
      if (HitTest(window, x, y) != HTCLOSE) continue;
      *point = {x - 2, y + 2};
      if (HitTest(window, point->x, point->y) != HTCLOSE) *point = {x, y};
      return true;
    }
  }
  return false;
}

// The visible, enabled button of `window` whose text without its "&" marks
// is `label`: a system button, or one of Inno Setup's wizard, a class of
// its own made from it.
struct ButtonSearch {
  const char* label;
  HWND found;
};

BOOL CALLBACK FindButton(HWND child, LPARAM parameter) {
  ButtonSearch* search = reinterpret_cast<ButtonSearch*>(parameter);
  char className[64] = "";
  GetClassNameA(child, className, sizeof className);
  if ((std::strcmp(className, "Button") != 0 && std::strcmp(className, "TNewButton") != 0) ||
      !IsWindowVisible(child) || !IsWindowEnabled(child)) {
    return TRUE;
  }
  char text[256] = "";
  SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  char plain[256];
  size_t n = 0;
  for (const char* c = text; *c != '\0' && n + 1 < sizeof plain; ++c) {
    if (*c != '&') plain[n++] = *c;
  }
  plain[n] = '\0';
  if (std::strcmp(plain, search->label) != 0) return TRUE;
  search->found = child;
  return FALSE;
}

// The visible, enabled button labelled `label` in any visible top-level
// window of the caption looked for (a wizard keeps one window, an
// uninstaller may ask in one message box and report in the next).
struct CaptionButtonSearch {
  ButtonSearch button;
  HWND window;
};

BOOL CALLBACK FindButtonInWindow(HWND window, LPARAM parameter) {
  CaptionButtonSearch* search = reinterpret_cast<CaptionButtonSearch*>(parameter);
  if (!IsLookedFor(window)) return TRUE;
  EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&search->button));
  if (search->button.found == nullptr) return TRUE;
  search->window = window;
  return FALSE;
}

CaptionButtonSearch FindLabelledButton(const char* label) {
  CaptionButtonSearch search = {{label, nullptr}, nullptr};
  EnumWindows(FindButtonInWindow, reinterpret_cast<LPARAM>(&search));
  return search;
}

// Clicks each labelled button in turn, as it comes up within the time.
bool PressButtons(char** labels, int count, DWORD timeout) {
  for (int i = 0; i < count; ++i) {
    CaptionButtonSearch search = {};
    if (!WaitUntil([&] { return (search = FindLabelledButton(labels[i])).button.found != nullptr; },
                   timeout)) {
      PrintField("missing", labels[i]);
      return false;
    }
    RECT rect;
    GetWindowRect(search.button.found, &rect);
    SetForegroundWindow(search.window);
    Sleep(200);
    ClickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    PrintField("pressed", labels[i]);
    std::fflush(stdout);
    // The click takes effect before the next button is looked for.
    WaitUntil([&] { return FindLabelledButton(labels[i]).button.found != search.button.found; },
              5000);
  }
  return true;
}

// The first visible window of the caption, or null.
HWND FindWindowOfCaption() {
  HWND found = nullptr;
  EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const char* how = argc > 3 ? argv[3] : "enter";
  WORD key = 0;
  const bool press = std::strcmp(how, "press") == 0;
  if (std::strcmp(how, "enter") == 0) {
    key = VK_RETURN;
  } else if (std::strcmp(how, "escape") == 0) {
    key = VK_ESCAPE;
  } else if (std::strcmp(how, "closebox") != 0 && !press) {
    how = nullptr;
  }
  if (argc < 2 || (argc > 4 && !press) || (press && argc < 5) || how == nullptr) {
    std::fputs("usage: window_probe CAPTION [TIMEOUT_MS [enter|escape|closebox]]\n"
               "       window_probe CAPTION TIMEOUT_MS press LABEL...\n",
               stderr);
    return 64;
  }
  g_caption = argv[1];
  const DWORD timeout = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;

  if (!WaitUntil([] { return (g_found = FindWindowOfCaption()) != nullptr; }, timeout)) {
    PrintField("missing", g_caption);
    return 2;
  }
  // Let the dialog finish laying itself out before it is read.
  Sleep(300);

  char caption[512] = "";
  GetWindowTextA(g_found, caption, sizeof caption);
  PrintField("caption", caption);
  EnumChildWindows(g_found, PrintChild, 0);
  std::fflush(stdout);

  if (press) {
    if (PressButtons(argv + 4, argc - 4, timeout) &&
        WaitUntil([] { return FindWindowOfCaption() == nullptr; }, timeout)) {
      PrintField("closed", how);
      return 0;
    }
    PrintField("closed", "no");
    return 3;
  }

  for (int attempt = 0; attempt < 10; ++attempt) {
    SetForegroundWindow(g_found);
    Sleep(100);
    if (GetForegroundWindow() != g_found) continue;
    if (key != 0) {
      PressKey(key);
    } else {
      POINT closeBox;
      if (!FindCloseBox(g_found, &closeBox)) {
        PrintField("closebox", "none");
        break;
      }
      ClickAt(closeBox);
    }
    if (WaitUntilGone(g_found, 1000)) {
      PrintField("closed", how);
      return 0;
    }
  }
  PostMessageA(g_found, WM_COMMAND, IDOK, 0);
  PrintField("closed", WaitUntilGone(g_found, 3000) ? "command" : "no");
  return 3;
}
