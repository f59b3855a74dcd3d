/* Preloaded into the tool by OutputSyncTest: every fsync and fdatasync it
 * makes appends one line to the file QKZ_FSYNC_LOG names, then does what the
 * call asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char *what) {
  const char *log = getenv("QKZ_FSYNC_LOG");
  if (!log || !*log) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, what, strlen(what));
  (void)ignored;
  close(fd);
}

int fsync(int fd) {
  note("fsync\n");
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real ? real(fd) : 0;
}

int fdatasync(int fd) {
  note("fdatasync\n");
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real ? real(fd) : 0;
}
