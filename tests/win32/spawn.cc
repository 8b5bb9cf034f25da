// SPDX-License-Identifier: MIT
// SPAWN.EXE: starts a program once for each command line read from standard input, with
// exactly that line (CreateProcessW), for the command-line and failure tests.
//
//   SPAWN [--invalid-output] program < lines
//
// Each input line is a command line as hexadecimal UTF-16 units, four digits each (so that
// any unit, a lone surrogate too, gets through). For each, one output line: the program's
// exit code in decimal, a blank, and what it wrote on standard output, in hexadecimal bytes.
// With --invalid-output the program's standard output is INVALID_HANDLE_VALUE, as a parent
// may pass it, and the record holds what it wrote on standard error instead.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string read_all(HANDLE handle) {
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    data.append(buffer, got);
  }
  return data;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool decode_line(const std::string& hex, std::vector<wchar_t>* line) {
  if (hex.size() % 4 != 0)
    return false;
  line->clear();
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned unit = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int digit = hex_digit(hex[i + j]);
      if (digit < 0)
        return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    line->push_back(static_cast<wchar_t>(unit));
  }
  line->push_back(L'\0');
  return true;
}

/// Runs `program` with `line`; returns "status hexbytes", or an empty string when it cannot.
std::string run(const wchar_t* program, std::vector<wchar_t>* line, bool invalid_output) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inheritable, 0))
    return "";
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = invalid_output ? INVALID_HANDLE_VALUE : writer;
  startup.hStdError = invalid_output ? writer : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program, line->data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writer);
  if (!started) {
    CloseHandle(reader);
    return "";
  }
  const std::string output = read_all(reader);
  CloseHandle(reader);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::string record = std::to_string(status) + " ";
  static const char kDigits[] = "0123456789abcdef";
  for (const char c : output) {
    const auto byte = static_cast<unsigned char>(c);
    record += kDigits[byte >> 4];
    record += kDigits[byte & 15];
  }
  return record;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool invalid_output = argc == 3 && lstrcmpW(argv[1], L"--invalid-output") == 0;
  if (argc != (invalid_output ? 3 : 2))
    return 2;
  const wchar_t* const program = argv[argc - 1];
  const std::string input = read_all(GetStdHandle(STD_INPUT_HANDLE));
  std::string records;
  std::vector<wchar_t> line;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos)
      end = input.size();
    std::string hex = input.substr(start, end - start);
    if (!hex.empty() && hex.back() == '\r')
      hex.pop_back();
    start = end + 1;
    if (!decode_line(hex, &line))
      return 3;
    const std::string record = run(program, &line, invalid_output);
    if (record.empty())
      return 4;
    records += record + "\n";
  }
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), records.data(),
                   static_cast<DWORD>(records.size()), &written, nullptr) &&
                 written == records.size()
             ? 0
             : 1;
}
