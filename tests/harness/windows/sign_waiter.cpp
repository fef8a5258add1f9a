// ISCC's sign tool under Wine. Wine starts a Linux program from a Windows
// one but cannot wait for it: its process is gone at once, so ISCC would go
// on before the file is signed. This starts the harness's Linux sign tool
// for the file and waits until the tool has written its exit code beside
// the file (FILE.signed), then ends with that code.
//
//   sign_waiter SIGN_TOOL FILE      (both as Windows names them)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "owned_handle.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sign_waiter SIGN_TOOL FILE\n");
    return 64;
  }
  const std::string marker = std::string(argv[2]) + ".signed";
  DeleteFileA(marker.c_str());
  std::string commandLine = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "sign_waiter: cannot start %s: %lu\n", argv[1], GetLastError());
    return 99;
  }
  // Never waited for: its end tells nothing (see above).
  const velmor_test::OwnedProcess signTool(started);
  // Ten minutes at most: a timestamp server may be slow.
  for (int waited = 0; waited < 6000; ++waited) {
    velmor_test::OwnedHandle file(CreateFileA(marker.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
    if (file.valid()) {
      char text[16] = "";
      DWORD read = 0;
      ReadFile(file.get(), text, sizeof text - 1, &read, nullptr);
      file.Close();  // before the marker is deleted
      // The tool writes the code and a line end once it is done.
      if (read > 0 && text[read - 1] == '\n') {
        DeleteFileA(marker.c_str());
        return static_cast<int>(std::strtol(text, nullptr, 10));
      }
    }
    Sleep(100);
  }
  std::fprintf(stderr, "sign_waiter: %s did not end\n", argv[1]);
  return 98;
}
