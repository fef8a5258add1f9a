// Shows the message dialog through Win32Ops::ShowMessage with the text that
// follows the first character of its command line, then ends with code 0.
// It is started with the program path as the application name and " TEXT"
// as the whole command line.
#include <windows.h>

#include "core/win32/win32_ops.h"

int main() {
  const char* commandLine = GetCommandLineA();
  if (*commandLine == '\0') return 2;
  static velmor::Text message;
  message.Append(commandLine + 1);
  velmor::Win32Ops ops;
  ops.ShowMessage(message);
  return 0;
}
