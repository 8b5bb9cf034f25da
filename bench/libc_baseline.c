/* SPDX-License-Identifier: MIT */
/* The start-up benchmark's baseline: the C library calls a nimppari run makes (signal, strlen,
   clock_gettime, localtime_r, writev of the line, the close system call on standard output), in plain C, built with the program's flags.
   What nimppari costs beyond this is the cost of the program itself. */
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local = {0};
  localtime_r(&now.tv_sec, &local);
  char tail[] = "n nimppari on 1/1\r\n";
  tail[14] = (char)('1' + local.tm_sec % 9); /* The line depends on the clock, as nimppari's. */
  char* name = argc > 1 ? argv[1] : "";
  struct iovec pieces[2] = {{name, strlen(name)}, {tail, sizeof tail - 1}};
  if (writev(STDOUT_FILENO, pieces, 2) < 0) {
    return 1;
  }
  return syscall(SYS_close, STDOUT_FILENO) != 0;
}
