// Shows the message dialog with the text of VELMOR_DOCS_MESSAGE, for pictures
// of messages that Wine gives no way to bring about for real (a system folder
// query that answers nothing). Copied under a program's name, it carries that
// program's title as the real one would.
#include <windows.h>

#include "core/win32/win32_ops.h"

int main() {
  static velmor::Text message;
  const DWORD length =
      GetEnvironmentVariableA("VELMOR_DOCS_MESSAGE", message.Buffer(), static_cast<DWORD>(velmor::Text::Room()));
  if (length == 0 || length > velmor::Text::Room()) return 2;
  message.SetSize(length);
  velmor::Win32Ops ops;
  ops.ShowMessage(message);
  return 0;
}
