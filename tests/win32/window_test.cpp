// The windows a person sees, read back from the live windows under this
// tree's Wine:
// the message dialog, the error box of an uncaught OS error in a process of
// its own, and the error report shown in-process; the first two also for a
// program named with two-byte letters.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/error_text.h"
#include "core/win32/error_report.h"
#include "core/win32/win32_ops.h"
#include "gtest/gtest.h"
#include "system_text.h"
#include "win32_test_support.h"

namespace {

using velmor_test::ChildWindows;
using velmor_test::ClassName;
using velmor_test::ScratchFolder;
using velmor_test::StartedProcess;
using velmor_test::WindowText;

constexpr DWORD kWait = 20000;

// The texts a person reads, as the programs must show them: written out
// here, not taken from the core's own constants, which they check.
constexpr char kErrorCaption[] = "Anwendungsfehler";
constexpr char kGetSysDirFailed[] = "getsysdir failed";

bool IsStaticOfType(HWND window, LONG type) {
  return ClassName(window) == "Static" && IsWindowVisible(window) &&
         (GetWindowLongA(window, GWL_STYLE) & SS_TYPEMASK) == type;
}

int CountVisibleIcons(HWND dialog) {
  int icons = 0;
  for (HWND child : ChildWindows(dialog)) icons += IsStaticOfType(child, SS_ICON) ? 1 : 0;
  return icons;
}

std::vector<HWND> Buttons(HWND dialog) {
  std::vector<HWND> buttons;
  for (HWND child : ChildWindows(dialog)) {
    if (ClassName(child) == "Button" && IsWindowVisible(child)) buttons.push_back(child);
  }
  return buttons;
}

// The dialog's text: the one visible static control that is not an icon.
HWND TextControl(HWND dialog) {
  HWND found = nullptr;
  for (HWND child : ChildWindows(dialog)) {
    if (ClassName(child) == "Static" && IsWindowVisible(child) &&
        (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
      if (found != nullptr) return nullptr;
      found = child;
    }
  }
  return found;
}

// The system's text for a code as the OS error shows it, cut by the
// program's own rule.
std::string SystemText(DWORD code) {
  velmor::Text message;
  velmor::FormatOSErrorMessage(code, velmor_test::RawSystemText(code).c_str(), message);
  // The text follows the message's first line, "Systemfehler.  Code: <n>.".
  const std::string formatted(message.c_str(), message.size());
  const size_t lineEnd = formatted.find("\r\n");
  return lineEnd == std::string::npos ? std::string() : formatted.substr(lineEnd + 2);
}

// "Exception CLASS in Modul MODULE bei XXXXXXXX.\n": the first line's shape,
// with the offset's eight upper-case hexadecimal digits and the rest given back.
testing::AssertionResult HasReportHead(const std::string& report, const std::string& className,
                                       const std::string& module, std::string* offset,
                                       std::string* rest) {
  const std::string head = "Exception " + className + " in Modul " + module + " bei ";
  if (report.compare(0, head.size(), head) != 0) {
    return testing::AssertionFailure() << "no head \"" << head << "\" in \"" << report << "\"";
  }
  const std::string digits = report.substr(head.size(), 8);
  if (digits.size() != 8 || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return testing::AssertionFailure() << "offset \"" << digits << "\" in \"" << report << "\"";
  }
  if (report.compare(head.size() + 8, 2, ".\n") != 0) {
    return testing::AssertionFailure() << "no \".\\n\" after the offset in \"" << report << "\"";
  }
  *offset = digits;
  *rest = report.substr(head.size() + 10);
  return testing::AssertionSuccess();
}

// The size of a helper's image, as the harness's PE reader wrote it beside
// the helper when it was built.
DWORD ImageSize(const std::string& program) {
  return std::strtoul(velmor_test::ReadTextFile(program + ".image-size").c_str(), nullptr, 10);
}

// `inThisProcess`: the box's icon handle can be compared with the system's
// error icon only within the process that loaded it.
void ExpectErrorBox(HWND box, bool inThisProcess) {
  EXPECT_EQ(WindowText(box), kErrorCaption);
  EXPECT_EQ(CountVisibleIcons(box), 1) << "an error box shows the error icon";
  for (HWND child : ChildWindows(box)) {
    if (!inThisProcess || !IsStaticOfType(child, SS_ICON)) continue;
    DWORD_PTR icon = 0;
    SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
    EXPECT_EQ(reinterpret_cast<HICON>(icon), LoadIconA(nullptr, IDI_HAND))
        << "the error icon, not another one";
  }
  const std::vector<HWND> buttons = Buttons(box);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(WindowText(buttons[0]), "OK");
}

// ---- the OS error in a process of its own ----

struct StartFailure {
  const char* name;
  const char* program;  // a file in the scratch folder; empty text: none
  DWORD code;
};

class OSErrorBoxTest : public testing::TestWithParam<StartFailure> {};

TEST_P(OSErrorBoxTest, ShowsTheCodeAndSystemTextThenEndsWithCodeOne) {
  ScratchFolder scratch;
  const std::string program = scratch.Join(GetParam().program);
  if (GetParam().code == ERROR_BAD_EXE_FORMAT) {
    velmor_test::WriteTextFile(program, "this is a text file, not a program\r\n");
  }
  const std::string systemText = SystemText(GetParam().code);
  ASSERT_FALSE(systemText.empty()) << "the platform has a text for " << GetParam().code;
  if (GetParam().code == ERROR_BAD_EXE_FORMAT) {
    ASSERT_NE(systemText.find("%1"), std::string::npos) << systemText;
  }

  StartedProcess helper(velmor_test::HelperPath("velmor_raise_helper.exe"),
                        "velmor_raise_helper.exe \"" + program + "\"");
  ASSERT_TRUE(helper.started());
  HWND box = velmor_test::WaitForDialog(helper.id(), kErrorCaption, kWait);
  ASSERT_NE(box, nullptr) << "no error box; helper exit code " << helper.WaitForExit(0);

  ExpectErrorBox(box, false);
  const HWND text = TextControl(box);
  ASSERT_NE(text, nullptr);
  const std::string report = WindowText(text);
  std::string offset;
  std::string message;
  ASSERT_TRUE(HasReportHead(report, "EOSError", "velmor_raise_helper.exe", &offset, &message));
  // An offset into the helper's code, not an address.
  const DWORD offsetValue = std::stoul(offset, nullptr, 16);
  EXPECT_GE(offsetValue, 0x1000u) << offset;
  EXPECT_LT(offsetValue, ImageSize(velmor_test::HelperPath("velmor_raise_helper.exe"))) << offset;
  EXPECT_EQ(message,
            "Systemfehler.  Code: " + std::to_string(GetParam().code) + ".\r\n" + systemText +
                ".");

  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(helper.WaitForExit(kWait), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, OSErrorBoxTest,
    testing::Values(StartFailure{"MissingProgram", "unins000.exe", ERROR_FILE_NOT_FOUND},
                    // The system's text for 193 has a "%1" insert, which stays.
                    StartFailure{"NotAProgram", "regsvr32.exe", ERROR_BAD_EXE_FORMAT}),
    [](const testing::TestParamInfo<StartFailure>& info) {
      return std::string(info.param.name);
    });

// ---- the error report in-process ----

struct ReportCase {
  const char* name;
  const char* message;
  const char* shown;
};

class ErrorReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, MessageBoxShowsTheReport) {
  const char* base = reinterpret_cast<const char*>(GetModuleHandleA(nullptr));
  const void* raiseAddress = base + 0x1A2B;
  static velmor::Text message;
  message.Clear();
  message.Append(GetParam().message);

  std::thread report([&] { velmor::ShowErrorReport("ERegistryException", message, raiseAddress); });
  HWND box = velmor_test::WaitForDialog(GetCurrentProcessId(), nullptr, kWait);
  if (box == nullptr) {
    report.detach();
    FAIL() << "no error box";
  }
  ExpectErrorBox(box, true);
  const HWND text = TextControl(box);
  EXPECT_NE(text, nullptr);
  if (text != nullptr) {
    EXPECT_EQ(WindowText(text),
              std::string("Exception ERegistryException in Modul velmor_wine_window_test.exe bei "
                          "00001A2B.\n") +
                  GetParam().shown);
  }
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  report.join();
  EXPECT_FALSE(IsWindow(box));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorReportTest,
    testing::Values(ReportCase{"GetsAClosingPeriod", " Ungueltiger Datentyp", " Ungueltiger Datentyp."},
                    ReportCase{"KeepsItsOwnPeriod", "Schon zu Ende.", "Schon zu Ende."},
                    ReportCase{"EmptyStaysEmpty", "", ""}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---- the message dialog ----

constexpr const char kToolMissing[] = "C:\\windows\\system32\\regsvr32.exe found failed";

// Dialog units in pixels, as the platform maps them for a dialog with a font
// of its own (GetDialogBaseUnits, MapDialogRect): a horizontal unit is a
// quarter of the font's average letter width, a vertical one an eighth of its
// height.
struct DialogBaseUnits {
  int x;
  int y;
  int Horizontal(int units) const { return MulDiv(units, x, 4); }
  int Vertical(int units) const { return MulDiv(units, y, 8); }
};

// The base units of the message dialog's font, MS Shell Dlg at 8 points. The
// average width is that of the 52 letters, rounded as the platform rounds it.
DialogBaseUnits MessageDialogUnits() {
  const HDC screen = GetDC(nullptr);
  LOGFONTA font = {};
  font.lfHeight = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpyA(font.lfFaceName, "MS Shell Dlg");
  const HFONT dialogFont = CreateFontIndirectA(&font);
  const HGDIOBJ before = SelectObject(screen, dialogFont);
  SIZE letters = {};
  GetTextExtentPoint32A(screen, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                        &letters);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(screen, &metrics);
  SelectObject(screen, before);
  DeleteObject(dialogFont);
  ReleaseDC(nullptr, screen);
  return {(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

// The control that has the keyboard focus in the window's thread.
HWND FocusOf(HWND window) {
  GUITHREADINFO thread = {};
  thread.cbSize = sizeof thread;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread)) return nullptr;
  return thread.hwndFocus;
}

// The message helper showing `text`, or a copy of it under another name;
// the dialog's window once it is open.
class OpenDialog {
 public:
  explicit OpenDialog(const std::string& text,
                      const std::string& program = velmor_test::HelperPath("Velmor-Title.Test.exe"))
      : helper_(program, " " + text) {
    if (helper_.started()) window_ = velmor_test::WaitForDialog(helper_.id(), nullptr, kWait);
  }
  HWND window() const { return window_; }
  StartedProcess& helper() { return helper_; }

 private:
  StartedProcess helper_;
  HWND window_ = nullptr;
};

TEST(MessageDialogTest, LooksAsThePlatformsSimpleMessage) {
  OpenDialog dialog(kToolMissing);
  const HWND window = dialog.window();
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(WindowText(window), "Velmor-title");
  const HWND text = TextControl(window);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(WindowText(text), kToolMissing);
  // An "&" in a folder is drawn as it is, not as the mark of a mnemonic.
  EXPECT_NE(GetWindowLongA(text, GWL_STYLE) & SS_NOPREFIX, 0);
  EXPECT_EQ(CountVisibleIcons(window), 0);

  const std::vector<HWND> buttons = Buttons(window);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(WindowText(buttons[0]), "OK");
  EXPECT_EQ(GetWindowLongA(buttons[0], GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetDlgCtrlID(buttons[0]), IDOK);
  DWORD_PTR defaultId = 0;
  SendMessageTimeoutA(window, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 5000, &defaultId);
  EXPECT_EQ(LOWORD(defaultId), IDOK);
  EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);

  // Centred on the screen.
  const RECT rect = velmor_test::ScreenRect(window);
  EXPECT_NEAR((rect.left + rect.right) / 2.0, GetSystemMetrics(SM_CXSCREEN) / 2.0, 2.0);
  EXPECT_NEAR((rect.top + rect.bottom) / 2.0, GetSystemMetrics(SM_CYSCREEN) / 2.0, 2.0);

  // The button centred in the box, below the text.
  RECT client;
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  const RECT button = velmor_test::ScreenRect(buttons[0]);
  EXPECT_NEAR((button.left + button.right) / 2.0, origin.x + client.right / 2.0, 1.0);
  EXPECT_GT(button.top, velmor_test::ScreenRect(text).bottom);

  // In dialog units of its font: margins of 8, 10 between the text and the
  // 50 x 14 button, the box as wide as the wider of the two.
  const DialogBaseUnits units = MessageDialogUnits();
  const RECT textArea = velmor_test::ScreenRect(text);
  EXPECT_EQ(button.right - button.left, units.Horizontal(50)) << "base units " << units.x;
  EXPECT_EQ(button.bottom - button.top, units.Vertical(14)) << "base units " << units.y;
  EXPECT_EQ(textArea.left - origin.x, units.Horizontal(8));
  EXPECT_EQ(textArea.top - origin.y, units.Vertical(8));
  EXPECT_EQ(button.top - textArea.bottom, units.Vertical(10));
  EXPECT_EQ(origin.y + client.bottom - button.bottom, units.Vertical(8));
  const LONG widest = std::max(textArea.right - textArea.left, button.right - button.left);
  EXPECT_EQ(client.right, widest + 2 * units.Horizontal(8));

  // A taskbar button while open: top-level, no owner, an application window.
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(exStyle & WS_EX_TOOLWINDOW, 0);
  EXPECT_TRUE(IsWindowVisible(window));

  // The OK button has the keyboard focus once the dialog is in front.
  ASSERT_TRUE(velmor_test::BringToFront(window));
  EXPECT_TRUE(velmor_test::WaitUntil([&] { return FocusOf(window) == buttons[0]; }, 5000))
      << "the focus is on " << FocusOf(window) << ", not on the button " << buttons[0];

  velmor_test::PressKey(VK_RETURN);
  EXPECT_TRUE(velmor_test::WaitUntilGone(window, kWait));
  EXPECT_EQ(dialog.helper().WaitForExit(kWait), 0u);
}

// The run's own message when the system folder query answers nothing: USER32
// is then loaded by its bare name to show it.
TEST(MessageDialogTest, ShowsWhyTheRunStopsWithoutASystemFolder) {
  StartedProcess helper(velmor_test::HelperPath("velmor_no_system_folder.exe"),
                        "velmor_no_system_folder.exe");
  ASSERT_TRUE(helper.started());
  const HWND window = velmor_test::WaitForDialog(helper.id(), nullptr, kWait);
  ASSERT_NE(window, nullptr) << "no dialog; helper exit code " << helper.WaitForExit(0);
  EXPECT_EQ(WindowText(window), "velmor_no_system_folder");
  const HWND text = TextControl(window);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(WindowText(text), kGetSysDirFailed);
  PostMessageA(window, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(helper.WaitForExit(kWait), 0u);
}

// The title is the file name as the system's OEM-to-ANSI conversion reads
// it: a letter outside ASCII may come out as another.
TEST(MessageDialogTest, TitleIsTheFileNameReadAsOemText) {
  // 0x84 is a quotation mark in 1252 and "\xE4" in the OEM code pages 437
  // and 850.
  const std::string stem = "Velmor-\x84";
  char converted[64];
  OemToCharA(stem.c_str(), converted);
  ASSERT_NE(converted, stem) << "the conversion leaves this name as it is";
  ScratchFolder scratch;
  const std::string program = scratch.Join(stem + ".exe");
  ASSERT_TRUE(CopyFileA(velmor_test::HelperPath("Velmor-Title.Test.exe").c_str(), program.c_str(),
                        FALSE));

  OpenDialog dialog(kToolMissing, program);
  ASSERT_NE(dialog.window(), nullptr);
  EXPECT_EQ(WindowText(dialog.window()), converted);
  PostMessageA(dialog.window(), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(dialog.helper().WaitForExit(kWait), 0u);
}

std::string Words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string("Filterordner");
  return text;
}

struct WrapCase {
  const char* name;
  std::string text;
  bool widerThanHalf;
};

class MessageWrapTest : public testing::TestWithParam<WrapCase> {};

TEST_P(MessageWrapTest, TextAreaIsHalfTheScreenUnlessOneWordIsWider) {
  OpenDialog dialog(GetParam().text);
  ASSERT_NE(dialog.window(), nullptr);
  const HWND text = TextControl(dialog.window());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(WindowText(text), GetParam().text);
  const RECT area = velmor_test::ScreenRect(text);
  const int half = GetSystemMetrics(SM_CXSCREEN) / 2;
  if (GetParam().widerThanHalf) {
    EXPECT_GT(area.right - area.left, half);
  } else {
    EXPECT_LE(area.right - area.left, half);
    EXPECT_GT(area.right - area.left, half * 3 / 4) << "the words fill the lines";
  }
  // The whole text is shown, so wrapped lines make the area taller.
  const RECT dialogRect = velmor_test::ScreenRect(dialog.window());
  EXPECT_LE(area.right, dialogRect.right);
  PostMessageA(dialog.window(), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(dialog.helper().WaitForExit(kWait), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessageWrapTest,
    testing::Values(WrapCase{"ManyWords", Words(80), false},
                    WrapCase{"OneLongWord", "C:\\" + std::string(150, 'W') + "\\regsvr32.exe", true}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(MessageWrapTest, ManyWordsWrapIntoSeveralLines) {
  OpenDialog oneLine(kToolMissing);
  ASSERT_NE(oneLine.window(), nullptr);
  const RECT single = velmor_test::ScreenRect(TextControl(oneLine.window()));
  PostMessageA(oneLine.window(), WM_COMMAND, IDOK, 0);
  oneLine.helper().WaitForExit(kWait);

  OpenDialog wrapped(Words(80));
  ASSERT_NE(wrapped.window(), nullptr);
  const RECT many = velmor_test::ScreenRect(TextControl(wrapped.window()));
  EXPECT_GE(many.bottom - many.top, 4 * (single.bottom - single.top));
  PostMessageA(wrapped.window(), WM_COMMAND, IDOK, 0);
  wrapped.helper().WaitForExit(kWait);
}

// ---- closing the dialog as a person would ----

// The close box: Wine leaves the caption to the window manager, and the test
// display has none; told not to leave the window to one, Wine draws the
// frame itself, close box included, so that a real click can reach it.
enum class Close { Enter, Escape, Space, OkButtonClick, CloseBox };

// Wine draws the frames of the helper's windows while this lives.
class FramedByWine {
 public:
  FramedByWine() {
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    RegSetValueExA(key_, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
  }
  ~FramedByWine() {
    RegCloseKey(key_);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
  }

 private:
  static constexpr const char* kKey =
      "Software\\Wine\\AppDefaults\\Velmor-Title.Test.exe\\X11 Driver";
  HKEY key_ = nullptr;
};

// The point of the window's close box, found as the window itself reports it.
bool FindCloseBox(HWND window, POINT* point) {
  const RECT rect = velmor_test::ScreenRect(window);
  for (int y = rect.top; y < rect.top + 40 && y < rect.bottom; ++y) {
    for (int x = rect.right - 1; x > rect.right - 80 && x > rect.left; --x) {
      if (SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
        *point = {x - 2, y + 2};
        if (SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(point->x, point->y)) != HTCLOSE) {
          *point = {x, y};
        }
        return true;
      }
    }
  }
  return false;
}

struct CloseCase {
  const char* name;
  Close how;
};

POINT CentreOf(HWND window) {
  const RECT rect = velmor_test::ScreenRect(window);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

class MessageCloseTest : public testing::TestWithParam<CloseCase> {};

TEST_P(MessageCloseTest, ClosesTheDialogAndTheRunGoesOn) {
  std::unique_ptr<FramedByWine> framed;
  if (GetParam().how == Close::CloseBox) framed = std::make_unique<FramedByWine>();
  OpenDialog dialog(kToolMissing);
  const HWND window = dialog.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(velmor_test::BringToFront(window));
  switch (GetParam().how) {
    case Close::Enter:
      velmor_test::PressKey(VK_RETURN);
      break;
    case Close::Escape:
      velmor_test::PressKey(VK_ESCAPE);
      break;
    case Close::Space:  // presses the button that has the focus
      velmor_test::PressKey(VK_SPACE);
      break;
    case Close::OkButtonClick:
      velmor_test::ClickAt(CentreOf(Buttons(window).at(0)));
      break;
    case Close::CloseBox: {
      POINT closeBox;
      ASSERT_TRUE(FindCloseBox(window, &closeBox)) << "the dialog has no close box";
      velmor_test::ClickAt(closeBox);
      break;
    }
  }
  EXPECT_TRUE(velmor_test::WaitUntilGone(window, kWait));
  // ShowMessage returned: the helper went on to its end.
  EXPECT_EQ(dialog.helper().WaitForExit(kWait), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MessageCloseTest,
    testing::Values(CloseCase{"Enter", Close::Enter}, CloseCase{"Escape", Close::Escape},
                    CloseCase{"Space", Close::Space},
                    CloseCase{"OkButtonClick", Close::OkButtonClick},
                    CloseCase{"CloseBox", Close::CloseBox}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// ---- names with two-byte letters (code page 932) ----

// Run under ja_JP.UTF-8 (tests/win32/CMakeLists.txt). The folder and the
// file name are "表示ソフト" and "表示": the second bytes of "表" and "ソ"
// are backslashes.
constexpr char kTwoByteFolder[] = "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67";
constexpr char kTwoByteStem[] = "\x95\x5C\x8E\xA6";

class CodePage932Test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "the locale did not take: run under ja_JP.UTF-8";
  }

  // A copy of the helper as <scratch>\表示ソフト\<stem>.exe, 表示.exe unless
  // given another stem.
  std::string CopyOfHelper(const char* helper, const char* stem = kTwoByteStem) {
    const std::string folder = scratch_.Join(kTwoByteFolder);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string program = folder + "\\" + stem + ".exe";
    EXPECT_TRUE(CopyFileA(velmor_test::HelperPath(helper).c_str(), program.c_str(), FALSE))
        << GetLastError();
    return program;
  }

  ScratchFolder scratch_;
};

// A file name of two-byte letters, which is the whole caption: none of them
// has a case, and the letters after the first are lowered letter by letter.
struct TwoByteName {
  const char* name;
  const char* stem;
};

class MessageDialogCaptionTest : public CodePage932Test,
                                 public testing::WithParamInterface<TwoByteName> {};

TEST_P(MessageDialogCaptionTest, IsTheWholeName) {
  OpenDialog dialog(kToolMissing, CopyOfHelper("Velmor-Title.Test.exe", GetParam().stem));
  ASSERT_NE(dialog.window(), nullptr);
  EXPECT_EQ(WindowText(dialog.window()), GetParam().stem);
  const HWND text = TextControl(dialog.window());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(WindowText(text), kToolMissing);
  PostMessageA(dialog.window(), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(dialog.helper().WaitForExit(kWait), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage932, MessageDialogCaptionTest,
    testing::Values(TwoByteName{"SecondByteABackslash", kTwoByteStem},
                    // "アプリ": the second byte of "ア" is an "A"'s, which a
                    // title lowered from its second byte on would turn into "ヂ".
                    TwoByteName{"SecondByteACapital", "\x83\x41\x83\x76\x83\x8A"}),
    [](const testing::TestParamInfo<TwoByteName>& info) { return std::string(info.param.name); });

TEST_F(CodePage932Test, ErrorBoxNamesTheWholeModuleName) {
  StartedProcess helper(CopyOfHelper("velmor_raise_helper.exe"),
                        "helper \"" + scratch_.Join("unins000.exe") + "\"");
  ASSERT_TRUE(helper.started());
  HWND box = velmor_test::WaitForDialog(helper.id(), kErrorCaption, kWait);
  ASSERT_NE(box, nullptr) << "no error box; helper exit code " << helper.WaitForExit(0);
  const HWND text = TextControl(box);
  ASSERT_NE(text, nullptr);
  std::string offset;
  std::string message;
  EXPECT_TRUE(HasReportHead(WindowText(text), "EOSError", std::string(kTwoByteStem) + ".exe",
                            &offset, &message));
  EXPECT_EQ(message.compare(0, 25, "Systemfehler.  Code: 2.\r\n"), 0) << message;
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(helper.WaitForExit(kWait), 1u);
}

}  // namespace
