// SPDX-License-Identifier: MIT
// LAUNCH.COM: starts a program with its standard handles changed, for the tests of what a
// program does when its output cannot be written, and passes on its exit code.
//
//   LAUNCH out err program [tail]
//
// out: "-" closes handle 1, "=" leaves it, "/WNNN" or "/CNNN" leaves it but makes every
// write to it (AH=40h) or its close (AH=3Eh) fail with the carry set and AX = NNN
// (decimal), "/PNNN" makes each write to it take at most NNN bytes (the rest is the
// caller's to send again), "/Z" makes each write to it take nothing without a failure;
// these leave it too and start the program otherwise than DOS would from COMMAND.COM:
// "/MNNN" with just NNN paragraphs of memory from its PSP on (DOS gives it the largest
// free block, this program leaves one of that size, with a block of its own right after it
// whose header must be whole when the program has ended: a stack past the end of its
// memory would overwrite it), "/UNNN" loaded high as LOADHIGH loads it: upper memory
// linked and allocation strategy 80h (upper memory first), with no upper memory block of
// more than NNN paragraphs free, "/E" with ESP's high half set, as a
// 386 program may leave it, "/TNNN" with the length byte NNN and all 127 bytes of the
// tail given, the tail and as many x as fill it, so no CR ends it, "/BNNN" the same with
// blanks for the x; anything else is a file
// opened read-only as handle 1 (DOS refuses writes to it). err: "=" leaves handle 2,
// anything else is a file
// created as handle 2. The tail, from the byte after the program's name, goes to the
// program unchanged. The program's handles 1 and 2 are closed as it ends, before DOS ends
// it (hook21.s). Exit code: the program's, 255 when it could not be started, 254 when it
// overwrote the header of the block after its memory (/M).
#include <stddef.h>
#include <stdint.h>

#include "dos/int21.h"

extern "C" const uint8_t dos_command_tail[];

// The INT 21h hook of hook21.s and its settings.
extern "C" void launch_hook21();
extern "C" uint8_t launch_hook_function;
extern "C" uint8_t launch_hook_mode;
extern "C" uint16_t launch_hook_error;
extern "C" uint16_t launch_old_int21[2];

namespace nimppari {
namespace {

constexpr uint8_t kTailCapacity = 127;
constexpr uint16_t kLaunchFailed = 255;
// /M's block for the program's environment, which DOS allocates first, where it fits first:
// below the program's block and too small to be taken for it (DOSBox-X gives every
// environment at least 1 KiB).
constexpr uint16_t kEnvironmentParagraphs = 80;
// /M's block right after the program's memory, whose header shows a write past its end.
constexpr uint16_t kGuardParagraphs = 1;
constexpr uint16_t kMemoryOverwritten = 254;

/// Walks this program's command tail word by word.
class Tail {
 public:
  Tail()
      : next_(dos_command_tail + 1),
        end_(next_ + (dos_command_tail[0] < kTailCapacity ? dos_command_tail[0] : kTailCapacity)) {}

  /// Copies the next word, NUL-terminated, into `word`; false when there is none.
  template <size_t N>
  bool next_word(char (&word)[N]) {
    while (next_ != end_ && *next_ <= ' ') {
      ++next_;
    }
    size_t size = 0;
    while (next_ != end_ && *next_ > ' ' && size + 1 < N) {
      word[size++] = static_cast<char>(*next_++);
    }
    word[size] = '\0';
    return size != 0;
  }

  const uint8_t* rest() const { return next_; }
  uint8_t rest_size() const { return static_cast<uint8_t>(end_ - next_); }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

bool is(const char* word, char c) {
  return word[0] == c && word[1] == '\0';
}

/// Makes `handle` a copy of the file `name` (opened with `ax`: 3D00h read-only, 3C00h create).
bool replace_handle(uint16_t handle, const char* name, uint16_t ax) {
  dos::Registers open{ax, 0, 0, dos::offset_of(name)};
  if (dos::int21(open)) {
    return false;
  }
  dos::Registers force{0x4600, open.ax, handle, 0};
  return !dos::int21(force);
}

/// An option "/X" (X: Z or E) or "/XNNN" (X: W, C, P, M, T or B): its letter and number, the
/// letter 0 for any other word.
struct Option {
  char letter;
  uint16_t number;
};

Option option(const char* word) {
  const char letter = word[0] == '/' ? word[1] : '\0';
  const bool bare = letter == 'Z' || letter == 'E';
  if (!bare && letter != 'W' && letter != 'C' && letter != 'P' && letter != 'M' && letter != 'T' &&
      letter != 'B' && letter != 'U') {
    return Option{'\0', 0};
  }
  if ((word[2] == '\0') != bare) {
    return Option{'\0', 0};
  }
  uint16_t number = 0;
  for (const char* digit = word + 2; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') {
      return Option{'\0', 0};
    }
    number = static_cast<uint16_t>(number * 10 + static_cast<uint16_t>(*digit - '0'));
  }
  return Option{letter, number};
}

/// Sets the hook for /W, /C, /P and /Z; leaves it passing all on for any other option.
void hook_setting(Option setting) {
  if (setting.letter != 'W' && setting.letter != 'C' && setting.letter != 'P' &&
      setting.letter != 'Z') {
    return;
  }
  launch_hook_function = setting.letter == 'C' ? 0x3E : 0x40;
  launch_hook_mode =
      setting.letter == 'W' || setting.letter == 'C' ? 'F' : static_cast<uint8_t>(setting.letter);
  launch_hook_error = setting.number;
}

/// Frees the memory block at `segment` (AH=49h takes it in ES).
bool free_block(uint16_t segment) {
  bool carry;
  uint16_t ax = 0x4900;
  asm volatile(
      "pushw %%es\n"
      "movw %%dx, %%es\n"
      "int $0x21\n"
      "popw %%es"
      : "=@ccc"(carry), "+a"(ax)
      : "d"(segment)
      : "memory");
  return !carry;
}

/// The byte at `segment`:`offset`.
uint8_t peek(uint16_t segment, uint16_t offset) {
  uint8_t byte;
  asm volatile(
      "pushw %%es\n"
      "movw %%dx, %%es\n"
      "movb %%es:(%%bx), %%al\n"
      "popw %%es"
      : "=a"(byte)
      : "d"(segment), "b"(offset)
      : "memory");
  return byte;
}

uint16_t peek_word(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(peek(segment, offset) | peek(segment, offset + 1) << 8);
}

uint16_t data_segment() {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

/// The segment of the guard block after the memory left by leave_memory.
uint16_t g_guard;

/// True while the guard block's header (a paragraph before it) is as DOS made it: a block of
/// the chain ('M' or 'Z'), this program's, of its size.
bool guard_whole() {
  const uint16_t header = static_cast<uint16_t>(g_guard - 1);
  const uint8_t kind = peek(header, 0);
  return (kind == 'M' || kind == 'Z') && peek_word(header, 1) == data_segment() &&
         peek_word(header, 3) == kGuardParagraphs;
}

/// Leaves `paragraphs` as the largest free block, after a small block below it for the
/// environment and before a guard block: takes that small block, then all of the largest
/// block but the guard and its header, then the guard, shrinks the first big one by
/// `paragraphs` and a header, and gives the small one back.
bool leave_memory(uint16_t paragraphs) {
  dos::Registers environment{0x4800, kEnvironmentParagraphs, 0, 0};
  if (dos::int21(environment)) {
    return false;
  }
  dos::Registers largest{0x4800, 0xFFFF, 0, 0};
  dos::int21(largest);  // Fails, with the largest block's size in BX.
  if (largest.bx <= paragraphs + kGuardParagraphs + 3) {
    return false;
  }
  const auto taken = static_cast<uint16_t>(largest.bx - kGuardParagraphs - 1);
  dos::Registers rest{0x4800, taken, 0, 0};
  if (dos::int21(rest)) {
    return false;
  }
  // Last fit (AX=5801h, BX=2), so that no small free block lower down is taken for the
  // guard, then DOS's strategy as it was.
  dos::Registers strategy{0x5800, 0, 0, 0};
  dos::int21(strategy);
  dos::Registers last_fit{0x5801, 2, 0, 0};
  dos::int21(last_fit);
  dos::Registers guard{0x4800, kGuardParagraphs, 0, 0};
  const bool guard_failed = dos::int21(guard);
  dos::Registers restore{0x5801, strategy.ax, 0, 0};
  dos::int21(restore);
  if (guard_failed) {
    return false;
  }
  g_guard = guard.ax;
  bool carry;
  uint16_t ax = 0x4A00;
  asm volatile(  // AH=4Ah: the block at ES to BX paragraphs.
      "pushw %%es\n"
      "movw %%dx, %%es\n"
      "int $0x21\n"
      "popw %%es"
      : "=@ccc"(carry), "+a"(ax)
      : "d"(rest.ax), "b"(static_cast<uint16_t>(taken - paragraphs - 1))
      : "memory");
  // The guard must be the block right after the memory left, or it guards nothing.
  return !carry && g_guard == rest.ax + taken + 1 && guard_whole() && free_block(environment.ax);
}

/// AX=58xxh with BX: the allocation strategy (00h get, 01h set) or the upper memory link
/// (02h get, 03h set); what the getters return.
uint16_t memory_setting(uint8_t function, uint16_t value) {
  dos::Registers call{static_cast<uint16_t>(0x5800 | function), value, 0, 0};
  dos::int21(call);
  return call.ax;
}

/// Upper memory linked and no block of it with more than `paragraphs` free: each larger
/// block is taken but `paragraphs` (in upper memory alone, strategy 40h); then strategy 80h,
/// as LOADHIGH runs a program. False when there is no upper memory.
bool leave_upper_memory(uint16_t paragraphs) {
  memory_setting(0x03, 1);
  if ((memory_setting(0x02, 0) & 0xFF) != 1) {
    return false;  // No upper memory to link.
  }
  memory_setting(0x01, 0x40);
  bool found = false;
  for (;;) {
    dos::Registers largest{0x4800, 0xFFFF, 0, 0};
    dos::int21(largest);  // Fails, with the largest upper block's size in BX.
    if (largest.bx <= paragraphs) {
      break;
    }
    found = true;
    const auto taken = static_cast<uint16_t>(
        largest.bx > paragraphs + 1 ? largest.bx - paragraphs - 1 : largest.bx);
    dos::Registers take{0x4800, taken, 0, 0};
    if (dos::int21(take)) {
      return false;
    }
  }
  memory_setting(0x01, 0x80);
  return found;
}

/// Points INT 21h at `segment`:`offset` (AX=2521h takes it in DS:DX).
void set_int21(uint16_t segment, uint16_t offset) {
  asm volatile(
      "pushw %%ds\n"
      "movw %%cx, %%ds\n"
      "int $0x21\n"
      "popw %%ds"
      :
      : "a"(uint16_t{0x2521}), "c"(segment), "d"(offset)
      : "memory");
}

/// Puts the hook in front of DOS's INT 21h handler, keeping that one for the hook's calls.
void install_hook() {
  uint16_t segment;
  uint16_t offset;
  asm volatile(
      "pushw %%es\n"
      "int $0x21\n"  // AX=3521h: the handler in ES:BX.
      "movw %%es, %%dx\n"
      "popw %%es"
      : "=b"(offset), "=d"(segment)
      : "a"(uint16_t{0x3521})
      : "memory");
  launch_old_int21[0] = offset;
  launch_old_int21[1] = segment;
  uint16_t own_segment;
  asm("movw %%cs, %0" : "=r"(own_segment));
  set_int21(own_segment, dos::offset_of(reinterpret_cast<const void*>(&launch_hook21)));
}

/// The EXEC parameter block (INT 21h AX=4B00h): environment, tail and FCBs as far pointers.
struct ExecBlock {
  uint16_t environment;  // 0: a copy of ours.
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};

/// Runs `program` with `tail` (length byte, bytes, CR), and with `esp_high` as ESP's high
/// half; returns its exit code.
uint16_t run(const char* program, const uint8_t* tail, uint16_t esp_high) {
  const uint16_t segment = data_segment();
  const ExecBlock block = {0, dos::offset_of(tail), segment, 0x5C, segment, 0x6C, segment};
  uint16_t ax = 0x4B00;
  uint32_t high = static_cast<uint32_t>(esp_high) << 16;
  bool carry;
  // DOS keeps SS:SP across EXEC but not the other registers: put back EBP, DS and ES, and
  // clear ESP's high half, which this program's addresses go through.
  asm volatile(
      "pushl %%ebp\n"
      "orl %%ecx, %%esp\n"
      "int $0x21\n"
      "movzwl %%sp, %%esp\n"
      "movw %%cs, %%bp\n"
      "movw %%bp, %%ds\n"
      "movw %%bp, %%es\n"
      "popl %%ebp"
      : "=@ccc"(carry), "+a"(ax), "+c"(high)
      : "b"(dos::offset_of(&block)), "d"(dos::offset_of(program))
      : "esi", "edi", "memory");
  if (carry) {
    return kLaunchFailed;
  }
  dos::Registers status{0x4D00, 0, 0, 0};
  dos::int21(status);
  return status.ax >> 8 == 0 ? status.ax & 0xFF : kLaunchFailed;  // AH 0: a normal end.
}

}  // namespace
}  // namespace nimppari

int main(int, char**) {
  using namespace nimppari;
  // A .COM owns all free memory: shrink to its own 64 KiB segment, the rest is the child's.
  dos::Registers shrink{0x4A00, 0x1000, 0, 0};
  if (dos::int21(shrink)) {
    return kLaunchFailed;
  }
  Tail tail;
  char out[80], err[80], program[80];
  if (!tail.next_word(out) || !tail.next_word(err) || !tail.next_word(program)) {
    return kLaunchFailed;
  }
  if (!is(err, '=') && !replace_handle(2, err, 0x3C00)) {
    return kLaunchFailed;
  }
  const Option setting = option(out);
  hook_setting(setting);
  if (is(out, '-')) {
    dos::Registers close{0x3E00, 1, 0, 0};
    dos::int21(close);
  } else if (setting.letter == '\0' && !is(out, '=') && !replace_handle(1, out, 0x3D00)) {
    return kLaunchFailed;
  }
  uint8_t child_tail[kTailCapacity + 2];
  const uint8_t size = tail.rest_size();
  child_tail[0] = size;
  for (uint8_t i = 0; i < size; ++i) {
    child_tail[1 + i] = tail.rest()[i];
  }
  child_tail[1 + size] = '\r';
  if (setting.letter == 'T' || setting.letter == 'B') {
    child_tail[0] = static_cast<uint8_t>(setting.number);
    for (uint8_t i = size; i <= kTailCapacity; ++i) {
      child_tail[1 + i] = setting.letter == 'T' ? 'x' : ' ';
    }
  }
  if (setting.letter == 'M' && !leave_memory(setting.number)) {
    return kLaunchFailed;
  }
  const uint16_t strategy = memory_setting(0x00, 0);
  const uint16_t upper_linked = memory_setting(0x02, 0);
  if (setting.letter == 'U' && !leave_upper_memory(setting.number)) {
    return kLaunchFailed;
  }
  install_hook();
  uint16_t status = run(program, child_tail, setting.letter == 'E' ? 0xFFFF : 0);
  set_int21(launch_old_int21[1], launch_old_int21[0]);
  memory_setting(0x01, strategy);
  memory_setting(0x03, upper_linked & 0xFF);
  if (setting.letter == 'M' && !guard_whole()) {
    status = kMemoryOverwritten;
  }
  // The file closed before the end, not by DOS as this program ends (see hook21.s).
  dos::Registers close_err{0x3E00, 2, 0, 0};
  dos::int21(close_err);
  return status;
}
