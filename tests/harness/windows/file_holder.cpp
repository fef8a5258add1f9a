// Holds a file open as a Windows process does:
//
//   file_holder FILE GUARD
//
// opens FILE without FILE_SHARE_DELETE, prints "held", and keeps it open
// while the file GUARD exists (60 s at most). A Linux process holding a
// file blocks no deletion under Wine, a Windows one does.
#include <windows.h>

#include <cstdio>

#include "owned_handle.h"

namespace {

using velmor_test::OwnedHandle;

int Hold(const char* file, const char* guard) {
  const OwnedHandle held(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid()) {
    std::printf("open-failed\t%lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && GetFileAttributesA(guard) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(50);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Hold(argv[1], argv[2]);
  std::fprintf(stderr, "usage: file_holder FILE GUARD\n");
  return 2;
}
