// SPDX-License-Identifier: MIT
// Win32 implementation of the platform interface.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // Start of the module's image, from the linker.

// The C runtime's (msvcrt's) own split of the wide command line, the one it hands a wmain,
// and the globbing flag the start-up gives it (mingw-w64's _CRT_glob, off by default).
// Neither is in a public header.
struct RuntimeStartupInfo {
  int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv,
                                                            wchar_t*** envp, int expand_wildcards,
                                                            RuntimeStartupInfo* startup_info);
extern "C" int _dowildcard;

namespace nimppari {
namespace platform {
namespace {

/// The longest command line Windows passes, in UTF-16 units; each unit needs at most three
/// UTF-8 bytes (a surrogate pair, two units, needs four).
constexpr size_t kMaxCommandLine = 32767;
char g_first_argument[kMaxCommandLine * 3];

/// GetLastError, never 0: a failure must not end the program with a success status.
uint32_t last_error() {
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_WRITE_FAULT;
}

/// main's argv: used only when the runtime cannot make the wide one (out of memory).
Argument narrow_argument(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    return Argument{false, {nullptr, 0}};
  }
  return Argument{true, {argv[1], static_cast<size_t>(lstrlenA(argv[1]))}};
}

}  // namespace

// The parent reads the whole 32-bit exit code.
int process_status(uint32_t error_number) {
  return exit_status(error_number, StatusWidth::kWhole);
}

Argument first_argument(int argc, char** argv) {
  // main's argv is in the ANSI code page with lossy "best fit" substitutions; the wide argv
  // keeps every character. Both come from the same runtime split, the one every C program's
  // argv has (quotes, doubled quotes, backslashes and the program name's own rules).
  int count = 0;
  wchar_t** arguments = nullptr;
  wchar_t** environment = nullptr;
  RuntimeStartupInfo startup_info{0};
  if (__wgetmainargs(&count, &arguments, &environment, _dowildcard, &startup_info) < 0 ||
      arguments == nullptr) {
    return narrow_argument(argc, argv);
  }
  if (count < 2) {
    return Argument{false, {nullptr, 0}};
  }
  // Lone surrogates become U+FFFD (three bytes, as much as any unit needs).
  const int size = WideCharToMultiByte(CP_UTF8, 0, arguments[1], -1, g_first_argument,
                                       static_cast<int>(sizeof g_first_argument), nullptr, nullptr);
  if (size <= 0) {
    return narrow_argument(argc, argv);
  }
  return Argument{true, {g_first_argument, static_cast<size_t>(size - 1)}};
}

TimeOfDay local_time_of_day() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // A leap second (wSecond 60) counts as the last second of its minute.
  const WORD second = now.wSecond > 59 ? 59 : now.wSecond;
  return TimeOfDay{static_cast<uint8_t>(now.wHour), static_cast<uint8_t>(now.wMinute),
                   static_cast<uint8_t>(second), static_cast<uint8_t>(now.wMilliseconds / 10)};
}

namespace {

/// Writes bytes to a file, pipe or device, unchanged; continues partial writes.
uint32_t write_bytes(HANDLE handle, const char* data, size_t size) {
  while (size != 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) {
      return last_error();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;  // No progress on a non-empty write: the rest would never get out.
    }
    data += written;
    size -= written;
  }
  return 0;
}

/// Collects UTF-8 text across pieces and shows it on a console as UTF-16, so that letters
/// beyond ASCII appear as themselves whatever the console's code page.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(HANDLE handle) : handle_(handle) {}

  uint32_t write(const char* data, size_t size) {
    while (size != 0) {
      const size_t room = sizeof bytes_ - used_;
      const size_t taken = size < room ? size : room;
      CopyMemory(bytes_ + used_, data, taken);
      used_ += taken;
      data += taken;
      size -= taken;
      if (used_ == sizeof bytes_) {
        const uint32_t error_number = flush(complete_prefix());
        if (error_number != 0) {
          return error_number;
        }
      }
    }
    return 0;
  }

  /// Shows what is left, an unfinished sequence at the end included (as U+FFFD).
  uint32_t finish() { return flush(used_); }

 private:
  /// The length of `bytes_` without a multi-byte sequence cut off at its end.
  size_t complete_prefix() const {
    for (size_t back = 1; back <= 4 && back <= used_; ++back) {
      const unsigned char byte = static_cast<unsigned char>(bytes_[used_ - back]);
      if ((byte & 0xC0) != 0x80) {  // The lead byte of the last sequence.
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? used_ - back : used_;
      }
    }
    return used_;
  }

  /// Shows the first `size` bytes and keeps the rest for the next round.
  uint32_t flush(size_t size) {
    if (size != 0) {
      const int units = MultiByteToWideChar(CP_UTF8, 0, bytes_, static_cast<int>(size), wide_,
                                            static_cast<int>(sizeof wide_ / sizeof wide_[0]));
      if (units <= 0) {
        return last_error();
      }
      const WCHAR* pending = wide_;
      DWORD left = static_cast<DWORD>(units);
      while (left != 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle_, pending, left, &written, nullptr)) {
          return last_error();
        }
        if (written == 0) {
          return ERROR_WRITE_FAULT;
        }
        pending += written;
        left -= written;
      }
    }
    used_ -= size;
    MoveMemory(bytes_, bytes_ + size, used_);
    return 0;
  }

  HANDLE handle_;
  char bytes_[1024];
  WCHAR wide_[1024];  // UTF-8 never needs more UTF-16 units than bytes.
  size_t used_ = 0;
};

}  // namespace

uint32_t write_all(Stream stream, const ByteSpan* pieces, size_t count) {
  const HANDLE handle =
      GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  if (handle == nullptr) {
    return ERROR_INVALID_HANDLE;  // The process was started without this stream.
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    ConsoleWriter console(handle);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t error_number = console.write(pieces[i].data, pieces[i].size);
      if (error_number != 0) {
        return error_number;
      }
    }
    return console.finish();
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t error_number = write_bytes(handle, pieces[i].data, pieces[i].size);
    if (error_number != 0) {
      return error_number;
    }
  }
  return 0;
}

// Standard output stays open: CloseHandle reports nothing of the file's data (a network
// share's failed write-behind is raised by the system afterwards, never as its result).
uint32_t finish_output(uint32_t write_error) {
  return write_error;
}

uint32_t code_place(const void* code) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code) -
                               reinterpret_cast<uintptr_t>(&__ImageBase));
}

}  // namespace platform
}  // namespace nimppari
