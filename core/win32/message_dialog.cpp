// The message dialog: a modal box with the text and one "OK" button.
//
// The layout follows the classic message dialog in dialog units of its font:
// margins of 8, a spacing of 10 between text and button, a 50 x 14 button,
// the text wrapped at word breaks to half the screen's width (one wider word
// widens it), the whole box centred on the screen. Enter, Esc, the button and
// the close box all end it; it has no owner, so it has a taskbar button for
// exactly as long as it is open.
#include "core/win32/message_dialog.h"

#include <windows.h>

#include "core/win32/system_dlls.h"

namespace velmor {

namespace {

constexpr WORD kTextId = 100;

struct DialogRequest {
  const char* message;
  const char* caption;
};

// An in-memory dialog template: a static text and the OK button, placed
// properly once the text has been measured.
class DialogTemplate {
 public:
  DialogTemplate() {
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    Dword(WS_EX_APPWINDOW);
    Word(2);                    // items
    Word(0), Word(0), Word(10), Word(10);
    Word(0);                    // no menu
    Word(0);                    // the standard dialog class
    Word(0);                    // the caption is set when the dialog opens
    Word(8);
    WideText(L"MS Shell Dlg");
    Item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kTextId, 0x0082, L"");
    Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x0080, L"OK");
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_); }

 private:
  void Word(WORD value) { words_[size_++] = value; }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void WideText(const wchar_t* text) {
    do Word(static_cast<WORD>(*text)); while (*text++ != L'\0');
  }
  void Item(DWORD style, WORD id, WORD windowClass, const wchar_t* text) {
    if (size_ % 2 != 0) Word(0);  // items start on a DWORD boundary
    Dword(style);
    Dword(0);
    Word(0), Word(0), Word(10), Word(10);
    Word(id);
    Word(0xFFFF);
    Word(windowClass);
    WideText(text);
    Word(0);  // no creation data
  }

  alignas(4) WORD words_[128];
  size_t size_ = 0;
};

int DialogUnits(int units, int base, int divisor) { return MulDiv(units, base, divisor); }

void LayOut(HWND dialog, const char* message) {
  const HWND text = VELMOR_USER32(GetDlgItem)(dialog, kTextId);
  const HWND button = VELMOR_USER32(GetDlgItem)(dialog, IDOK);
  const HFONT font =
      reinterpret_cast<HFONT>(VELMOR_USER32(SendMessageA)(dialog, WM_GETFONT, 0, 0));

  const HDC dc = VELMOR_USER32(GetDC)(dialog);
  const HGDIOBJ oldFont = VELMOR_GDI32(SelectObject)(dc, font);
  // The average character width over the alphabet, as dialog units are based on.
  SIZE alphabet;
  VELMOR_GDI32(GetTextExtentPoint32A)(
      dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &alphabet);
  TEXTMETRICA metrics;
  VELMOR_GDI32(GetTextMetricsA)(dc, &metrics);
  const int baseX = (alphabet.cx / 26 + 1) / 2;
  const int baseY = metrics.tmHeight;

  const int screenWidth = VELMOR_USER32(GetSystemMetrics)(SM_CXSCREEN);
  const int screenHeight = VELMOR_USER32(GetSystemMetrics)(SM_CYSCREEN);
  RECT textRect = {0, 0, screenWidth / 2, 0};
  VELMOR_USER32(DrawTextA)(dc, message, -1, &textRect,
                           DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  VELMOR_GDI32(SelectObject)(dc, oldFont);
  VELMOR_USER32(ReleaseDC)(dialog, dc);

  const int horzMargin = DialogUnits(8, baseX, 4);
  const int vertMargin = DialogUnits(8, baseY, 8);
  const int vertSpacing = DialogUnits(10, baseY, 8);
  const int buttonWidth = DialogUnits(50, baseX, 4);
  const int buttonHeight = DialogUnits(14, baseY, 8);

  const int textWidth = textRect.right - textRect.left;
  const int textHeight = textRect.bottom - textRect.top;
  const int clientWidth = (textWidth > buttonWidth ? textWidth : buttonWidth) + 2 * horzMargin;
  const int clientHeight = textHeight + buttonHeight + vertSpacing + 2 * vertMargin;

  VELMOR_USER32(MoveWindow)(text, horzMargin, vertMargin, textWidth, textHeight, FALSE);
  VELMOR_USER32(MoveWindow)(button, (clientWidth - buttonWidth) / 2,
                            textHeight + vertMargin + vertSpacing, buttonWidth, buttonHeight,
                            FALSE);

  RECT frame = {0, 0, clientWidth, clientHeight};
  VELMOR_USER32(AdjustWindowRectEx)(
      &frame, static_cast<DWORD>(VELMOR_USER32(GetWindowLongA)(dialog, GWL_STYLE)), FALSE,
      static_cast<DWORD>(VELMOR_USER32(GetWindowLongA)(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  VELMOR_USER32(SetWindowPos)(dialog, nullptr, screenWidth / 2 - width / 2,
                              screenHeight / 2 - height / 2, width, height,
                              SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const DialogRequest* request = reinterpret_cast<const DialogRequest*>(lParam);
      VELMOR_USER32(SetWindowTextA)(dialog, request->caption);
      VELMOR_USER32(SetDlgItemTextA)(dialog, kTextId, request->message);
      LayOut(dialog, request->message);
      return TRUE;  // the default button gets the focus
    }
    case WM_COMMAND:
      // IDOK from the button or Enter; IDCANCEL from Esc or the close box.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        VELMOR_USER32(EndDialog)(dialog, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowMessageDialog(const char* message, const char* caption) {
  const DialogTemplate dialogTemplate;
  DialogRequest request = {message, caption};
  VELMOR_USER32(DialogBoxIndirectParamA)(::GetModuleHandleA(nullptr), dialogTemplate.Get(),
                                         nullptr, DialogProc,
                                         reinterpret_cast<LPARAM>(&request));
}

}  // namespace velmor
