// SPDX-License-Identifier: MIT
// End-to-end tests: the built program run as a user would run it, with real pipes, files,
// devices, closed descriptors and a faked clock.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "golden_dates.h"
#include "platform.h"

namespace nimppari {
namespace {

enum class Output { kPipe, kFile, kDevNull, kDevFull, kClosed, kReaderGone };

struct Options {
  std::vector<std::string> args;
  Output output = Output::kPipe;
  std::string file;                        // For Output::kFile; opened for appending.
  rlim_t file_size_limit = RLIM_INFINITY;  // Bytes.
  std::string fake_time;                   // "YYYY-MM-DD hh:mm:ss.xxx" frozen, in the tz.
  std::string fake_epoch_time;             // "seconds.xxx" since the epoch, frozen, in any tz.
  const char* tz = "UTC";                  // nullptr: unset, the system's /etc/localtime.
  std::string program;                     // Run instead of the program under test.
  std::string write_faults;                // The plan of nimppari_write_faults' writev.
  std::string clock;          // NIMPPARI_CLOCK of nimppari_clock_faults: "none" or "s.ns".
  std::string local_time;     // NIMPPARI_LOCAL_TIME of nimppari_clock_faults: "none".
  bool input_closed = false;  // Standard input closed, as after `<&-`.
};

Options options_for(std::vector<std::string> args, Output output = Output::kPipe) {
  Options options;
  options.args = std::move(args);
  options.output = output;
  return options;
}

struct Result {
  int exit_status = -1;  // -1 when ended by a signal.
  int signal = 0;
  std::string out;  // Standard output, when it was a pipe.
  std::string err;
  bool input_untouched = false;
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return text;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

const char kUnreadInput[] = "standard input\n";

/// The run's TZ, and how faketime reads its time: a date in that TZ, or seconds since the
/// epoch, the same instant in every zone.
void set_run_environment(const Options& options) {
  if (options.tz != nullptr) {
    setenv("TZ", options.tz, 1);
  } else {
    unsetenv("TZ");
  }
  if (!options.fake_epoch_time.empty()) {
    setenv("FAKETIME_FMT", "%s", 1);
  }
  if (!options.write_faults.empty()) {
    setenv("NIMPPARI_WRITE_FAULTS", options.write_faults.c_str(), 1);
  }
  if (!options.clock.empty()) {
    setenv("NIMPPARI_CLOCK", options.clock.c_str(), 1);
  }
  if (!options.local_time.empty()) {
    setenv("NIMPPARI_LOCAL_TIME", options.local_time.c_str(), 1);
  }
}

/// In the child: standard input is `input`, or closed.
void set_input(const Options& options, int input) {
  if (options.input_closed) {
    close(STDIN_FILENO);
  } else {
    dup2(input, STDIN_FILENO);
  }
}

/// Runs the program; the outputs are small, so the pipes are read once it has ended.
Result run_program(const Options& options) {
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return {};
  }
  if (write(in[1], kUnreadInput, sizeof kUnreadInput - 1) < 0) {
    ADD_FAILURE() << "write: " << strerror(errno);
  }
  if (options.output == Output::kReaderGone) {
    close(out[0]);  // No reader is left anywhere: every write meets EPIPE.
    out[0] = -1;
  }
  std::vector<std::string> words;
  if (!options.fake_time.empty() || !options.fake_epoch_time.empty()) {
    words = {NIMPPARI_FAKETIME, "-f",
             options.fake_time.empty() ? options.fake_epoch_time : options.fake_time};
    if (std::strlen(NIMPPARI_CLOCK_EMULATOR) != 0) {
      words.push_back(NIMPPARI_CLOCK_EMULATOR);
    }
  }
  words.push_back(options.program.empty() ? NIMPPARI_PROGRAM : options.program);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    set_input(options, in[0]);
    dup2(err[1], STDERR_FILENO);
    int target = out[1];
    switch (options.output) {
      case Output::kPipe:
      case Output::kReaderGone:
        break;
      case Output::kFile:
        target = open(options.file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        break;
      case Output::kDevNull:
        target = open("/dev/null", O_WRONLY);
        break;
      case Output::kDevFull:
        target = open("/dev/full", O_WRONLY);
        break;
      case Output::kClosed:
        target = -1;
        break;
    }
    if (target >= 0) {
      dup2(target, STDOUT_FILENO);
    } else {
      close(STDOUT_FILENO);
    }
    for (int fd = 3; fd < 64; ++fd) {
      close(fd);
    }
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGPIPE, SIG_DFL);  // As a user's shell would leave them.
    signal(SIGXFSZ, SIG_DFL);
    set_run_environment(options);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Result result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (out[0] >= 0) {
    result.out = read_all(out[0]);
    close(out[0]);
  }
  result.err = read_all(err[0]);
  close(err[0]);
  close(in[1]);
  // The program never read its input: every byte is still in the pipe.
  result.input_untouched = read_all(in[0]) == kUnreadInput;
  close(in[0]);
  return result;
}

constexpr int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/// True when `line` is `subject` then a real date in plain decimal and CR LF, nothing more.
testing::AssertionResult is_announcement(const std::string& line, const std::string& subject) {
  if (line.compare(0, subject.size(), subject) != 0) {
    return testing::AssertionFailure() << "line does not begin with the subject: " << line;
  }
  static const std::regex kDate("([1-9][0-9]?)/([1-9][0-9]?)\r\n");
  std::smatch match;
  const std::string rest = line.substr(subject.size());
  if (!std::regex_match(rest, match, kDate)) {
    return testing::AssertionFailure() << "no date and line end after the subject: " << line;
  }
  const int day = std::stoi(match[1]);
  const int month = std::stoi(match[2]);
  if (month > 12 || day > kDaysInMonth[month]) {
    return testing::AssertionFailure() << "not a real date: " << rest;
  }
  return testing::AssertionSuccess();
}

void require_faketime() {
  std::string missing;
  if (std::strlen(NIMPPARI_FAKETIME) == 0) {
    missing = "faketime";
  } else if (std::strlen(NIMPPARI_CLOCK_EMULATOR) != 0 &&
             std::strchr(NIMPPARI_CLOCK_EMULATOR, '/') == nullptr) {
    missing = NIMPPARI_CLOCK_EMULATOR;  // A bare name: the build found no such program.
  }
  if (!missing.empty()) {
    if (std::getenv("CI") != nullptr) {
      FAIL() << missing << " is not installed";
    }
    GTEST_SKIP() << missing << " is not installed; the time of day cannot be fixed";
  }
}

TEST(Announcement, WritesOneLineForTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string subject;
  };
  const Case cases[] = {
      {{}, "ruukelon nimppari on "},
      {{"kissa"}, "kissan nimppari on "},
      {{"kissa", "koira"}, "kissan nimppari on "},
      {{""}, "n nimppari on "},
      {{"", "kissa"}, "n nimppari on "},
      {{"--help"}, "--helpn nimppari on "},
      {{"Kaarin"}, "Kaarinn nimppari on "},
      {{"P\xC3\xA4ivi"}, "P\xC3\xA4ivin nimppari on "},
      {{"\xF6\xFF\x80 \t\"x\""}, "\xF6\xFF\x80 \t\"x\"n nimppari on "},
      {{std::string(5000, 'a')}, std::string(5000, 'a') + "n nimppari on "},
  };
  for (const Case& c : cases) {
    const Result result = run_program(options_for(c.args));
    SCOPED_TRACE(c.subject.substr(0, 40));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(is_announcement(result.out, c.subject));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.input_untouched);
  }
}

TEST(Announcement, AnEmptyArgumentVectorTakesNoName) {
  // The start of a program run by execve(path, {NULL}, envp): argc 0, argv[0] the end of the
  // arguments, the environment right after it. Linux since 5.18 gives such a program argc 1
  // and an empty argv[0] instead, so the layout is made here.
  char environment_string[] = "HOME=/root";
  char* start[] = {nullptr, environment_string, nullptr};
  const Argument name = platform::first_argument(0, start);
  EXPECT_FALSE(name.present);
  EXPECT_EQ(name.bytes.size, 0u);
}

TEST(Announcement, DevNullAndARegularFileGetExactlyOneLine) {
  const Result to_null = run_program(options_for({"kissa"}, Output::kDevNull));
  EXPECT_EQ(to_null.exit_status, 0);
  EXPECT_EQ(to_null.err, "");

  char path[] = "/tmp/nimppari-line-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Options options = options_for({"kissa"}, Output::kFile);
  options.file = path;
  const Result to_file = run_program(options);
  EXPECT_EQ(to_file.exit_status, 0);
  EXPECT_EQ(to_file.err, "");
  EXPECT_TRUE(is_announcement(read_all(fd), "kissan nimppari on "));
  close(fd);
  unlink(path);
}

/// The whole line the program writes for kissa on `name_day`.
std::string kissa_line(NameDay name_day) {
  return "kissan nimppari on " + std::to_string(name_day.day) + "/" +
         std::to_string(name_day.month) + "\r\n";
}

TEST(Clock, TimeOfDayAloneDecidesTheDate) {
  require_faketime();
  for (const GoldenDate& golden : kGoldenDates) {
    const std::string expected = kissa_line(golden.name_day);
    char time[32];
    // Five milliseconds inside the hundredth, so that rounding cannot move it.
    std::snprintf(time, sizeof time, "%02u:%02u:%02u.%02u5", golden.time.hour, golden.time.minute,
                  golden.time.second, golden.time.hundredth);
    for (const char* date : {"2026-01-01", "2031-07-15", "2028-02-29"}) {
      Options options = options_for({"kissa"});
      options.fake_time = std::string(date) + " " + time;
      const Result result = run_program(options);
      EXPECT_EQ(result.exit_status, 0) << date << " " << time << ": " << result.err;
      EXPECT_EQ(result.out, expected) << date << " " << time;
    }
  }
}

/// The time of day faketime hands a program for `time` ("hh:mm:ss.nnnnnnnnn"), read by
/// date(1): faketime reads the fraction as a floating-point number, which not every
/// nanosecond survives (".795" comes out as .794999999).
std::string faked_time_of_day(const std::string& time) {
  const std::string command =
      std::string("TZ=UTC '") + NIMPPARI_FAKETIME + "' -f '2026-01-01 " + time + "' date +%T.%N";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "";
  }
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  pclose(pipe);
  std::string shown = read ? text : "";
  if (!shown.empty() && shown.back() == '\n') {
    shown.pop_back();
  }
  return shown;
}

TEST(Clock, HundredthIsTheNanosecondsCutDown) {
  require_faketime();
  struct Case {
    const char* time;
    const char* date;  // The golden table's date for the hundredth the time lies in.
  };
  const Case cases[] = {
      {"12:34:56.790000000", "9/10"},  // Exactly 12:34:56.79.
      {"12:34:56.789999999", "3/5"},   // Still 12:34:56.78.
      {"00:00:00.009999999", "1/1"},   // Still 00:00:00.00.
      {"00:00:00.010000000", "20/4"},  // Exactly 00:00:00.01.
      {"23:59:59.999999900", "19/4"},  // The day's last hundredth: not rounded up into 100.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ASSERT_EQ(faked_time_of_day(c.time), c.time) << "faketime cannot set this instant exactly";
    Options options = options_for({"kissa"});
    options.fake_time = std::string("2026-01-01 ") + c.time;
    const Result result = run_program(options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, std::string("kissan nimppari on ") + c.date + "\r\n");
  }
}

/// The line the program writes for kissa at `time` of day, as the core draws it.
std::string line_drawn_at(TimeOfDay time) {
  RandomSource source;
  source.seed(hundredths_since_midnight(time));
  return kissa_line(draw_name_day(source));
}

/// Instants past the reach of a 32-bit time_t (2038-01-19), in UTC as faketime takes them,
/// 5 ms into their hundredth: a 2039 noon, a time of 2100, 2^32 seconds, faketime's last year.
const char* const kInstantsPast2038[] = {"2039-06-01 12:00:00.005", "2100-01-01 15:17:42.505",
                                         "2106-02-07 06:28:16.005", "9999-12-31 23:59:59.995"};

/// `fake_time` ("YYYY-MM-DD hh:mm:ss.xxx", UTC) as a calendar time and its hundredth.
testing::AssertionResult parse_instant(const char* fake_time, tm* utc, uint8_t* hundredth) {
  *utc = tm{};
  int milliseconds = 0;
  if (std::sscanf(fake_time, "%d-%d-%d %d:%d:%d.%d", &utc->tm_year, &utc->tm_mon, &utc->tm_mday,
                  &utc->tm_hour, &utc->tm_min, &utc->tm_sec, &milliseconds) != 7) {
    return testing::AssertionFailure() << "not an instant: " << fake_time;
  }
  utc->tm_year -= 1900;
  utc->tm_mon -= 1;
  *hundredth = static_cast<uint8_t>(milliseconds / 10);
  return testing::AssertionSuccess();
}

TEST(Clock, PastTheYear2038TheTimeOfDayStillDecides) {
  require_faketime();
  for (const char* instant : kInstantsPast2038) {
    tm utc{};
    uint8_t hundredth = 0;
    ASSERT_TRUE(parse_instant(instant, &utc, &hundredth));
    const std::string expected =
        line_drawn_at(TimeOfDay{static_cast<uint8_t>(utc.tm_hour), static_cast<uint8_t>(utc.tm_min),
                                static_cast<uint8_t>(utc.tm_sec), hundredth});
    // A clock that failed to read would draw from midnight: 1/1 must not be right here.
    ASSERT_NE(expected, "kissan nimppari on 1/1\r\n") << instant;
    Options options = options_for({"kissa"});
    options.fake_time = instant;
    const Result result = run_program(options);
    EXPECT_EQ(result.exit_status, 0) << instant << ": " << result.err;
    EXPECT_EQ(result.out, expected) << instant;
  }
}

TEST(Clock, AClockOrLocalTimeThatFailsHasItsFallback) {
  // nimppari_clock_faults, in a zone 5:30 from UTC, so that neither UTC nor a zeroed clock
  // can pass for the other.
  struct Case {
    const char* what;
    const char* clock;
    const char* local_time;
    TimeOfDay drawn_at;
    TimeOfDay mistaken;  // Not this: what a lost fallback would draw, or UTC for local time.
  };
  const char* const instant = "1700000000.505000000";  // 2023-11-14 22:13:20.50 UTC.
  const Case cases[] = {
      {"the clock cannot be read: midnight", "none", "", {0, 0, 0, 0}, {5, 30, 0, 0}},
      {"no local time: the time of day in UTC", instant, "none", {22, 13, 20, 50}, {0, 0, 0, 50}},
      {"the clock and the local time read", instant, "", {3, 43, 20, 50}, {22, 13, 20, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = line_drawn_at(c.drawn_at);
    ASSERT_NE(expected, line_drawn_at(c.mistaken));
    Options options = options_for({"kissa"});
    options.program = NIMPPARI_CLOCK_FAULTS_PROGRAM;
    options.tz = "Asia/Kolkata";
    options.clock = c.clock;
    options.local_time = c.local_time;
    const Result result = run_program(options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

/// Sets TZ in this process for as long as it lives, and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* const old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) {
      old_tz_ = old;
    }
    set(tz);
  }
  ~ScopedTz() { set(had_tz_ ? old_tz_.c_str() : nullptr); }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  static void set(const char* tz) {
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST(TimeZone, EveryTzGivesTheLocalTimeGlibcGives) {
  require_faketime();
  // Zone files named without a slash (some of them look like POSIX rules), with one, with
  // glibc's ':', by a relative path from the zone folder; POSIX rules; values that name
  // nothing (UTC for both), one longer than any path; the system's default.
  static const std::string kLongerThanAnyPath(65536, 'A');
  const char* const tz_values[] = {"EST5EDT",
                                   "NZ-CHAT",
                                   "CET",
                                   "Europe/Helsinki",
                                   "Asia/Kolkata",
                                   ":Pacific/Chatham",
                                   "./Europe/Helsinki",
                                   "../zoneinfo/Asia/Kolkata",
                                   "EET-2EEST,M3.5.0/3,M10.5.0/4",
                                   "<+0545>-5:45",
                                   "UTC",
                                   "",
                                   "Nowhere/Land",
                                   kLongerThanAnyPath.c_str(),
                                   nullptr};
  int agreeing = 0;
  int pairs = 0;
  for (const char* tz : tz_values) {
    for (const char* instant : kInstantsPast2038) {
      const std::string shown =
          std::string(tz != nullptr ? tz : "(unset)").substr(0, 40) + " at " + instant;
      tm utc{};
      uint8_t hundredth = 0;
      ASSERT_TRUE(parse_instant(instant, &utc, &hundredth));
      const time_t seconds = timegm(&utc);
      char epoch_time[32];
      std::snprintf(epoch_time, sizeof epoch_time, "%lld.%02u5", static_cast<long long>(seconds),
                    hundredth);
      tm local{};
      {
        const ScopedTz scoped(tz);  // This test program is glibc's: the local time it gives.
        ASSERT_NE(localtime_r(&seconds, &local), nullptr) << shown;
      }
      const std::string expected = line_drawn_at(
          TimeOfDay{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                    static_cast<uint8_t>(local.tm_sec), hundredth});
      Options options = options_for({"kissa"});
      options.fake_epoch_time = epoch_time;
      options.tz = tz;
      const Result result = run_program(options);
      EXPECT_EQ(result.exit_status, 0) << shown << ": " << result.err;
      EXPECT_EQ(result.out, expected) << shown;
      agreeing += result.out == expected;
      ++pairs;
    }
  }
  std::printf("%d of %d TZ and instant pairs give glibc's local time\n", agreeing, pairs);
}

TEST(TimeZone, ALeapSecondCountsAsTheLastSecondOfItsMinute) {
  if (std::strcmp(NIMPPARI_PROGRAM_LIBC, "musl") == 0) {
    GTEST_SKIP() << "musl reads no leap seconds from a zone file: no local time is 23:59:60";
  }
  require_faketime();
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) {
    const char why[] = "no zone file right/UTC (Debian: tzdata, tzdata-legacy since Debian 13)";
    if (std::getenv("CI") != nullptr) {
      FAIL() << why;
    }
    GTEST_SKIP() << why;
  }
  // 2016-12-31 23:59:60 in a zone that counts leap seconds, half a second in.
  const time_t leap_second = 1483228826;
  tm local{};
  {
    const ScopedTz scoped("right/UTC");
    ASSERT_NE(localtime_r(&leap_second, &local), nullptr);
  }
  ASSERT_EQ(local.tm_sec, 60) << "right/UTC has no leap second at " << leap_second;
  Options options = options_for({"kissa"});
  options.fake_epoch_time = "1483228826.505";
  options.tz = "right/UTC";
  const Result result = run_program(options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, line_drawn_at(TimeOfDay{23, 59, 59, 50}));
}

TEST(TimeZone, ZoneFilesAreFoundWithStandardInputClosed) {
  // With standard input closed the zone file opens as descriptor 0. nimppari_clock_faults
  // reads a fixed instant, so the program runs by itself: under faketime (and qemu, for a
  // static program) descriptor 0 would be taken before the program opens anything.
  const time_t instant = 1700000000;
  for (const char* tz : {"NZ-CHAT", "EST5EDT", "Europe/Helsinki"}) {
    SCOPED_TRACE(tz);
    tm local{};
    {
      const ScopedTz scoped(tz);  // This test program is glibc's: the local time it gives.
      ASSERT_NE(localtime_r(&instant, &local), nullptr);
    }
    Options options = options_for({"kissa"});
    options.program = NIMPPARI_CLOCK_FAULTS_PROGRAM;
    options.clock = "1700000000.505000000";
    options.tz = tz;
    options.input_closed = true;
    const Result result = run_program(options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, line_drawn_at(TimeOfDay{static_cast<uint8_t>(local.tm_hour),
                                                  static_cast<uint8_t>(local.tm_min),
                                                  static_cast<uint8_t>(local.tm_sec), 50}));
  }
}

/// Checks a failure report and returns its place.
std::string report_place(const std::string& report, const std::string& number) {
  static const std::regex kReport("Runtime error ([0-9]{3,}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n");
  std::smatch match;
  if (!std::regex_match(report, match, kReport)) {
    ADD_FAILURE() << "not a failure report: '" << report << "'";
    return "";
  }
  EXPECT_EQ(match[1], number);
  return match[2];
}

TEST(Failure, EachWriteErrorIsReportedWithItsNumberAsStatus) {
  struct Case {
    const char* what;
    Output output;
    int error_number;
  };
  const Case cases[] = {
      {"a full device", Output::kDevFull, ENOSPC},
      {"a closed standard output", Output::kClosed, EBADF},
      {"a pipe whose reader has gone", Output::kReaderGone, EPIPE},
  };
  std::string first_place;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = run_program(options_for({"kissa"}, c.output));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, c.error_number);
    char number[8];
    std::snprintf(number, sizeof number, "%03d", c.error_number);
    const std::string place = report_place(result.err, number);
    // Every failure is caught by the same test, so every report names the same place.
    if (first_place.empty()) {
      first_place = place;
    }
    EXPECT_EQ(place, first_place);
    EXPECT_NE(place, "0000:0000");
  }
}

/// What `command` writes on standard output.
std::string command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "";
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) {
    text.append(buffer, n);
  }
  pclose(pipe);
  return text;
}

TEST(Failure, ThePlaceIsJustAfterTheTestInMain) {
  const Result result = run_program(options_for({"kissa"}, Output::kDevFull));
  const std::string place = report_place(result.err, "028");
  ASSERT_EQ(place.size(), 9u);
  const unsigned long offset = std::stoul(place.substr(0, 4) + place.substr(5), nullptr, 16);
  // The image's start and main's instructions, from the program's own symbols.
  const std::string objdump = std::string("'") + NIMPPARI_OBJDUMP + "' ";
  const std::string program = std::string("'") + NIMPPARI_PROGRAM_FILE + "'";
  static const std::regex kStart("(^|\n)([0-9a-f]+) [^\n]* __executable_start(\n|$)");
  std::smatch start;
  const std::string symbols = command_output(objdump + "-t " + program);
  ASSERT_TRUE(std::regex_search(symbols, start, kStart)) << "no __executable_start";
  const unsigned long address = std::stoul(start[2], nullptr, 16) + offset;
  // Each instruction: its address, its bytes and its text (a line without text continues
  // the bytes of the one before).
  static const std::regex kInstruction(" *([0-9a-f]+):\t[0-9a-f ]+\t([^\n]+)");
  const std::string code = command_output(objdump + "-d --disassemble=main " + program);
  // A MIPS call returns past the instruction in its delay slot, which runs before the callee.
#if defined(__mips__)
  const size_t call_back = 2;
#else
  const size_t call_back = 1;
#endif
  std::vector<std::string> before;  // The instructions before the one at `address`, in order.
  bool found = false;
  for (std::sregex_iterator it(code.begin(), code.end(), kInstruction), end; it != end; ++it) {
    if (std::stoul((*it)[1], nullptr, 16) == address) {
      found = true;
      break;
    }
    before.push_back((*it)[2]);
  }
  ASSERT_TRUE(found) << std::hex << address << " is no instruction of main (place " << place << ")";
  ASSERT_GE(before.size(), call_back) << "the place " << place << " is at main's start";
  const std::string& call = before[before.size() - call_back];
  EXPECT_NE(call.find("output_failed"), std::string::npos)
      << "the place " << place << " is " << call_back << " instruction(s) after " << call
      << ", not after the call of the test";
}

TEST(Failure, FileSizeLimitKeepsThePartThatFits) {
  char path[] = "/tmp/nimppari-limit-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string earlier(500, 'x');
  ASSERT_EQ(write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  // 12 bytes of room: "kissan nimpp" gets in, the rest of the line meets the limit.
  Options options = options_for({"kissa"}, Output::kFile);
  options.file = path;
  options.file_size_limit = 512;
  const Result result = run_program(options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, EFBIG);
  report_place(result.err, "027");
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(read_all(fd), earlier + "kissan nimpp");
  close(fd);
  unlink(path);
}

TEST(Failure, WriteFaultsGiveExactlyTheseOutputsAndStatus) {
  require_faketime();
  // The place that every report of this build names, from a real failure: a full device.
  Options on_full = options_for({"kissa"}, Output::kDevFull);
  on_full.program = NIMPPARI_WRITE_FAULTS_PROGRAM;
  const std::string place = report_place(run_program(on_full).err, "028");
  ASSERT_NE(place, "");
  const auto report = [&place](const char* number) {
    return "Runtime error " + std::string(number) + " at " + place + ".\r\n";
  };
  // At 12:34:56.79 (the golden table); written in two pieces, "kissa" and the rest.
  const std::string line = "kissan nimppari on 9/10\r\n";
  struct Case {
    const char* plan;  // One step a writev call (tests/write_faults.cc).
    const char* what;
    std::string out;
    std::string err;
    int exit_status;
  };
  const Case cases[] = {
      {"3", "part of the name, then the rest", line, "", 0},
      {"5", "the name and no more, then the rest", line, "", 0},
      {"7", "the name and part of the rest, then the rest", line, "", 0},
      {"1*", "one byte a call", line, "", 0},
      {"EINTR", "an interrupted write, tried again", line, "", 0},
      {"3,EINTR", "part, then an interrupted write", line, "", 0},
      {"0", "nothing taken: no progress is an I/O error", report("005"), "", EIO},
      {"7,0", "part, then nothing taken", "kissan " + report("005"), "", EIO},
      {"EPERM", "error 1 at once: the report on standard output", report("001"), "", EPERM},
      {"7,EIO", "part, then an error: the part stays", "kissan " + report("005"), "", EIO},
      {"ENOSPC,3*", "the report taken three bytes at a time", report("028"), "", ENOSPC},
      {"EPERM,EIO", "the report fails on standard output too", "", report("001"), EPERM},
      {"3,EIO,EIO,5", "part, then the report on standard error in two writes", "kis", report("005"),
       EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plan << ": " << c.what);
    Options options = options_for({"kissa"});
    options.fake_time = "2026-01-01 12:34:56.795";
    options.program = NIMPPARI_WRITE_FAULTS_PROGRAM;
    options.write_faults = c.plan;
    const Result result = run_program(options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace nimppari
