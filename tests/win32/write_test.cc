// SPDX-License-Identifier: MIT
// The Windows layer against stand-ins for the system: files and pipes that take part of a
// write, or nothing, or fail; consoles that show part of the text, or none of it; a C runtime
// that cannot make the wide arguments. The layer is compiled as shipped; this test program
// links its calls of GetConsoleMode, WriteFile, WriteConsoleW and __wgetmainargs (through
// their import pointers) to the stand-ins below.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"

namespace {

/// What the stand-in system does with the writes of one scenario.
struct System {
  bool active = false;
  bool console = false;
  std::vector<DWORD> takes;  // Units or bytes taken by each call in turn; the last repeats.
  size_t failing_call = 0;   // 1-based call that fails; 0: none.
  DWORD error = 0;           // GetLastError after the failing call.
  size_t calls = 0;
  std::string bytes;   // What the file got.
  std::wstring units;  // What the console showed.
} g_system;

// A loop that never ends is a fault too: the stand-ins stop it with this error.
constexpr size_t kCallLimit = 100000;
constexpr DWORD kRunaway = 0x2000FFFF;

/// Takes what the scenario lets the call take; false (and the error) for a failing call.
bool take(DWORD asked, DWORD* taken) {
  ++g_system.calls;
  if (g_system.calls == g_system.failing_call || g_system.calls > kCallLimit) {
    *taken = 0;
    SetLastError(g_system.calls > kCallLimit ? kRunaway : g_system.error);
    return false;
  }
  const std::vector<DWORD>& takes = g_system.takes;
  const DWORD most = takes[g_system.calls <= takes.size() ? g_system.calls - 1 : takes.size() - 1];
  *taken = asked < most ? asked : most;
  return true;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

BOOL WINAPI stand_in_get_console_mode(HANDLE handle, LPDWORD mode) {
  if (!g_system.active) {
    return real<decltype(&GetConsoleMode)>("GetConsoleMode")(handle, mode);
  }
  *mode = ENABLE_PROCESSED_OUTPUT;
  return g_system.console ? TRUE : FALSE;
}

BOOL WINAPI stand_in_write_file(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written,
                                LPOVERLAPPED overlapped) {
  if (!g_system.active) {
    return real<decltype(&WriteFile)>("WriteFile")(handle, data, size, written, overlapped);
  }
  if (!take(size, written)) {
    return FALSE;
  }
  g_system.bytes.append(static_cast<const char*>(data), *written);
  return TRUE;
}

BOOL WINAPI stand_in_write_console_w(HANDLE handle, const VOID* data, DWORD size, LPDWORD written,
                                     LPVOID reserved) {
  if (!g_system.active) {
    return real<decltype(&WriteConsoleW)>("WriteConsoleW")(handle, data, size, written, reserved);
  }
  if (!take(size, written)) {
    return FALSE;
  }
  g_system.units.append(static_cast<const wchar_t*>(data), *written);
  return TRUE;
}

/// The status of the stand-in C runtime, which has no wide arguments to give (out of memory),
/// unless g_wide_arguments holds some.
int g_wide_arguments_status = -1;
std::vector<wchar_t*> g_wide_arguments;

int __cdecl stand_in_wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** envp, int, void*) {
  *argc = static_cast<int>(g_wide_arguments.size());
  *argv = g_wide_arguments.empty() ? nullptr : g_wide_arguments.data();
  *envp = nullptr;
  return g_wide_arguments.empty() ? g_wide_arguments_status : 0;
}

}  // namespace

// The import pointers the layer calls through: these, not kernel32.dll's and msvcrt.dll's.
extern "C" {
decltype(&GetConsoleMode) __imp_GetConsoleMode = stand_in_get_console_mode;
decltype(&WriteFile) __imp_WriteFile = stand_in_write_file;
decltype(&WriteConsoleW) __imp_WriteConsoleW = stand_in_write_console_w;
decltype(&stand_in_wgetmainargs) __imp___wgetmainargs = stand_in_wgetmainargs;
}

namespace nimppari {
namespace {

const std::string kTail = "n nimppari on 14/7\r\n";

/// Writes `name` and the line's tail to standard output through the layer, on `system`.
uint32_t write_line(const std::string& name, System system) {
  g_system = std::move(system);
  g_system.active = true;
  const ByteSpan pieces[] = {{name.data(), name.size()}, {kTail.data(), kTail.size()}};
  const uint32_t result = platform::write_all(platform::Stream::kOutput, pieces, 2);
  g_system.active = false;
  return result;
}

std::wstring utf16(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          &wide[0], static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(units > 0 ? units : 0));
  return wide;
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

struct FileCase {
  const char* what;
  std::vector<DWORD> takes;
  size_t failing_call;
  DWORD error;
  uint32_t result;
  size_t bytes_out;  // How many bytes of the line got out.
};

TEST(WindowsWrite, FileTakesPartOrNothingOrFails) {
  const std::string name = "kissa";
  const std::string line = name + kTail;
  const FileCase cases[] = {
      {"one byte a call", {1}, 0, 0, 0, line.size()},
      {"seven bytes a call", {7}, 0, 0, 0, line.size()},
      {"three bytes, then the rest", {3, 1000}, 0, 0, 0, line.size()},
      {"three bytes, then none", {3, 0}, 0, 0, ERROR_WRITE_FAULT, 3},
      {"nothing at all", {0}, 0, 0, ERROR_WRITE_FAULT, 0},
      {"a pipe whose reader has gone, on the second call", {3}, 2, ERROR_NO_DATA, ERROR_NO_DATA, 3},
      {"a full disk on the tail", {1000}, 2, ERROR_DISK_FULL, ERROR_DISK_FULL, name.size()},
      {"a failure without an error number", {1000}, 1, 0, ERROR_WRITE_FAULT, 0},
  };
  for (const FileCase& c : cases) {
    System system;
    system.takes = c.takes;
    system.failing_call = c.failing_call;
    system.error = c.error;
    EXPECT_EQ(write_line(name, system), c.result) << c.what;
    EXPECT_EQ(g_system.bytes, line.substr(0, c.bytes_out)) << c.what;
    EXPECT_TRUE(g_system.units.empty()) << c.what;
  }
}

struct ConsoleCase {
  const char* what;
  std::vector<DWORD> takes;
  size_t failing_call;
  DWORD error;
  uint32_t result;
  size_t units_out;  // How many UTF-16 units of the line were shown.
};

TEST(WindowsWrite, ConsoleShowsPartOrNothingOrFails) {
  const std::string name = "Päivi😀";
  const std::wstring line = utf16(name + kTail);
  const ConsoleCase cases[] = {
      {"one unit a call (half a surrogate pair)", {1}, 0, 0, 0, line.size()},
      {"five units a call", {5}, 0, 0, 0, line.size()},
      {"two units, then the rest", {2, 1000}, 0, 0, 0, line.size()},
      {"two units, then none", {2, 0}, 0, 0, ERROR_WRITE_FAULT, 2},
      {"nothing at all", {0}, 0, 0, ERROR_WRITE_FAULT, 0},
      {"a failure on the second call", {4}, 2, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, 4},
      {"a failure without an error number", {1000}, 1, 0, ERROR_WRITE_FAULT, 0},
  };
  for (const ConsoleCase& c : cases) {
    System system;
    system.console = true;
    system.takes = c.takes;
    system.failing_call = c.failing_call;
    system.error = c.error;
    EXPECT_EQ(write_line(name, system), c.result) << c.what;
    EXPECT_EQ(g_system.units, line.substr(0, c.units_out)) << c.what;
    EXPECT_TRUE(g_system.bytes.empty()) << c.what;
  }
}

// The console writer converts 1024 bytes at a time: every letter of 2, 3 and 4 bytes (of 3
// with both lead bytes E0 and above), cut at each place by that boundary, must come out whole
// (never as two U+FFFD).
TEST(WindowsWrite, ConsoleKeepsLettersWholeAcrossRounds) {
  for (const std::string letter : {"ä", "ก", "€", "😀"}) {
    for (size_t lead = 0; lead < 4; ++lead) {
      const std::string name = std::string(lead, 'a') + repeated(letter, 400);
      System system;
      system.console = true;
      system.takes = {1000000};
      EXPECT_EQ(write_line(name, system), 0u);
      EXPECT_EQ(g_system.units, utf16(name + kTail))
          << lead << " x a, 400 x " << letter << ": U+FFFD at " << g_system.units.find(L'\xFFFD');
    }
  }
}

struct RoundCase {
  const char* what;
  size_t name_size;     // A name of so many 'a's.
  size_t failing_call;  // 1-based console call that fails; 0: none.
  uint32_t result;
  size_t units_out;
};

// A long name is shown in rounds of 1024: a failure in any of them ends the line with its
// error, and a line that fills the last round exactly leaves no empty round behind.
TEST(WindowsWrite, ConsoleRoundsOfALongLine) {
  const RoundCase cases[] = {
      {"a line of exactly 1024 bytes", 1024 - kTail.size(), 0, 0, 1024},
      {"the long name's first round fails", 1500, 1, ERROR_INVALID_HANDLE, 0},
      {"the long name's second round fails", 3000, 2, ERROR_INVALID_HANDLE, 1024},
      {"the last round fails", 1500, 2, ERROR_INVALID_HANDLE, 1024},
      {"the first round, which ends in the tail, fails", 1010, 1, ERROR_INVALID_HANDLE, 0},
  };
  for (const RoundCase& c : cases) {
    const std::string name(c.name_size, 'a');
    System system;
    system.console = true;
    system.takes.push_back(1000000);
    system.failing_call = c.failing_call;
    system.error = ERROR_INVALID_HANDLE;
    EXPECT_EQ(write_line(name, system), c.result) << c.what;
    EXPECT_EQ(g_system.units, utf16(name + kTail).substr(0, c.units_out)) << c.what;
  }
}

// A parent may pass INVALID_HANDLE_VALUE as standard output (Wine hands its child a null
// handle instead, which windows_test.sh tries): a failure, whatever GetLastError holds.
TEST(WindowsWrite, InvalidHandleValueAsStandardOutputFails) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE));
  SetLastError(0);
  System system;
  system.takes.push_back(1000000);
  const uint32_t result = write_line("kissa", system);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  EXPECT_EQ(result, static_cast<uint32_t>(ERROR_WRITE_FAULT));
  EXPECT_TRUE(g_system.bytes.empty());
}

// Without the wide arguments the name is main's, in the ANSI code page: every byte of it.
TEST(WindowsArguments, WithoutTheWideArgumentsMainsArgumentIsTheName) {
  // A failure, and a success without the arguments.
  for (const int status : {-1, 0}) {
    g_wide_arguments_status = status;
    char program[] = "n.exe";
    char name[] = "P\xE4ivi";
    char* argv[] = {program, name, nullptr};
    const Argument argument = platform::first_argument(2, argv);
    EXPECT_TRUE(argument.present) << status;
    EXPECT_EQ(std::string(argument.bytes.data, argument.bytes.size), "P\xE4ivi") << status;
  }
}

// The longest names of letters of 2, 3 and 4 bytes that a command line of 32 767 units
// holds come out whole in UTF-8, not as main's ANSI argument (where € is byte 80h).
TEST(WindowsArguments, TheLongestNamesOfEachLetterWidthAreTakenWhole) {
  struct Case {
    const char* letter;
    const wchar_t* unit;
    size_t times;
  };
  const Case cases[] = {
      {"ä", L"ä", 32766},
      {"€", L"€", 21845},  // 65 535 bytes: more than two bytes a unit.
      {"😀", L"😀", 16383},
  };
  for (const Case& c : cases) {
    std::wstring program = L"n.exe";
    std::wstring wide_name;
    for (size_t i = 0; i < c.times; ++i) {
      wide_name += c.unit;
    }
    g_wide_arguments = {&program[0], &wide_name[0]};
    char narrow_program[] = "n.exe";
    std::string narrow_name(c.times, '\x80');
    char* argv[] = {narrow_program, &narrow_name[0], nullptr};
    const Argument argument = platform::first_argument(2, argv);
    g_wide_arguments.clear();
    const std::string expected = repeated(c.letter, c.times);
    EXPECT_TRUE(argument.present) << c.letter;
    EXPECT_EQ(argument.bytes.size, expected.size()) << c.letter;
    EXPECT_TRUE(std::string(argument.bytes.data, argument.bytes.size) == expected) << c.letter;
  }
}

}  // namespace
}  // namespace nimppari
