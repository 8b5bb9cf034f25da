// SPDX-License-Identifier: MIT
// ARGV_ECHO.EXE: writes the first argument that the C runtime hands a wmain, in UTF-8, for the
// command-line test: "+" and the argument's bytes, or "-" when there is none.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  std::string out = "-";
  if (argc >= 2) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
      return 2;
    }
    out.assign(static_cast<size_t>(size), '\0');
    out[0] = '+';
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, &out[1], size, nullptr, nullptr);
  }
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
                   &written, nullptr) &&
                 written == out.size()
             ? 0
             : 1;
}
