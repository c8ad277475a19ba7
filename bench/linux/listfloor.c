/* The listings the collector's first snapshot makes whatever the machine
 * holds: the interface folder, the virtual interfaces' folder and, where
 * zram's driver is loaded, the block folder, each read whole with
 * getdents64. Run inside a namespace, as the one-shot is; prints the
 * processor time of one pass of the three in microseconds, the mean of
 * `passes` (1 by default: a new process lists once, as the one-shot does,
 * and its first pass over the kernel's entries costs about twice a pass
 * that follows others).
 * Usage: pendra_listfloor [passes] */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double cpuSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static long list(const char* path) {
  static char buffer[16384];
  long entries = 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  for (;;) {
    ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n; at += ((struct dirent64*)(buffer + at))->d_reclen) ++entries;
  }
  close(fd);
  return entries;
}

int main(int argc, char** argv) {
  long passes = argc > 1 ? atol(argv[1]) : 1;
  if (passes < 1) passes = 1;
  struct stat st;
  const int zram = stat("/sys/class/zram-control", &st) == 0;
  long entries = 0;
  double start = cpuSeconds();
  for (long i = 0; i < passes; ++i) {
    entries = list("/sys/class/net") + list("/sys/devices/virtual/net");
    if (zram) entries += list("/sys/block");
  }
  printf("%.1f %ld\n", (cpuSeconds() - start) / (double)passes * 1e6, entries);
  return 0;
}
