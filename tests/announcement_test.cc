// SPDX-License-Identifier: MIT
#include "announcement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nimppari {
namespace {

// The line as the program writes it: the name's bytes, then the tail.
std::string line_for(const Argument& name, NameDay name_day) {
  char tail[kLineTailCapacity];
  const size_t tail_size = compose_line_tail(name.present, name_day, tail);
  std::string text;
  // An absent name has null data and size 0, so nothing is copied. A present but empty name adds
  // nothing here either; only name.present, passed above, tells the two apart in the tail.
  if (name.bytes.size != 0) {
    text.assign(name.bytes.data, name.bytes.size);
  }
  text.append(tail, tail_size);
  return text;
}

// The result points into `text` without copying it, so the string must outlive every use of the
// Argument.
Argument argument(const std::string& text) {
  return Argument{true, {text.data(), text.size()}};
}

TEST(ComposeLineTail, WritesTheLineByteForByte) {
  struct Case {
    bool present;
    std::string name;
    NameDay name_day;
    std::string line;
  };
  // Absent and present-but-empty names differ: the first gives "ruukelon", the second a bare "n".
  const Case cases[] = {
      {false, "", {1, 12}, "ruukelon nimppari on 1/12\r\n"},
      {true, "kissa", {14, 7}, "kissan nimppari on 14/7\r\n"},
      {true, "", {5, 5}, "n nimppari on 5/5\r\n"},
      {true, "Kaarin", {28, 2}, "Kaarinn nimppari on 28/2\r\n"},
      {true, "P\xC3\xA4ivi \xFF\x80", {30, 4}, "P\xC3\xA4ivi \xFF\x80n nimppari on 30/4\r\n"},
      {true, " kissa ", {1, 1}, " kissa n nimppari on 1/1\r\n"},
      {true, "--help", {9, 10}, "--helpn nimppari on 9/10\r\n"},
      {false, "", {31, 12}, "ruukelon nimppari on 31/12\r\n"},
      {false, "", {1, 1}, "ruukelon nimppari on 1/1\r\n"},
  };
  for (const Case& c : cases) {
    const Argument name = c.present ? argument(c.name) : Argument{false, {nullptr, 0}};
    EXPECT_EQ(line_for(name, c.name_day), c.line);
  }
}

TEST(ComposeLineTail, KeepsALongNameWhole) {
  // The composer gets only the name's presence, never its bytes, so 5000 of them cannot strain the
  // fixed tail buffer.
  const std::string name(5000, 'a');
  EXPECT_EQ(line_for(argument(name), {31, 1}), name + "n nimppari on 31/1\r\n");
}

TEST(ComposeLineTail, NameWithNulBytesIsWrittenAsGiven) {
  // The explicit length keeps the bytes after the NUL; without it the string would end at "a".
  const std::string name("a\0b", 3);
  // 22 is the 3 name bytes plus the 19 of the tail, CR LF included.
  EXPECT_EQ(line_for(argument(name), {2, 3}), std::string("a\0bn nimppari on 2/3\r\n", 22));
}

TEST(ComposeErrorReport, FormatsNumberAndPlace) {
  struct Case {
    uint32_t error_number;
    uint32_t place;
    const char* report;
  };
  // The place's high 16 bits go before the colon, the low 16 after; numbers are zero-padded to
  // three digits, but longer ones stay whole.
  const Case cases[] = {
      {28, 0x00001234, "Runtime error 028 at 0000:1234.\r\n"},
      {9, 0xABCD0F0E, "Runtime error 009 at ABCD:0F0E.\r\n"},
      {233, 0, "Runtime error 233 at 0000:0000.\r\n"},
      {1450, 0x00010000, "Runtime error 1450 at 0001:0000.\r\n"},
      {4294967295u, 0xFFFFFFFF, "Runtime error 4294967295 at FFFF:FFFF.\r\n"},
  };
  for (const Case& c : cases) {
    char report[kErrorReportCapacity];
    const size_t size = compose_error_report(c.error_number, c.place, report);
    // Built from the returned size, so the check does not rely on a terminating NUL.
    EXPECT_EQ(std::string(report, size), c.report);
  }
}

TEST(ExitStatus, AnErrorNumberThatDoesNotFitAByteLeavesANonzeroStatus) {
  struct Case {
    uint32_t error_number;
    StatusWidth width;
    int status;
  };
  const Case cases[] = {
      {0, StatusWidth::kByte, 0},
      {28, StatusWidth::kByte, 28},
      {255, StatusWidth::kByte, 255},
      {1133, StatusWidth::kByte, 109},  // EDQUOT on MIPS: 1133 modulo 256
      {257, StatusWidth::kByte, 1},
      {256, StatusWidth::kByte, kByteWrappedToZeroStatus},
      {0x12300, StatusWidth::kByte, kByteWrappedToZeroStatus},
      {0, StatusWidth::kWhole, 0},
      {112, StatusWidth::kWhole, 112},
      {1133, StatusWidth::kWhole, 1133},
      {256, StatusWidth::kWhole, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exit_status(c.error_number, c.width), c.status) << c.error_number;
  }
}

}  // namespace
}  // namespace nimppari
