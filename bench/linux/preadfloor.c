/* The kernel's own work for one sample: the files the collector reads each
 * sample (processor ticks, load, memory, one interface's two counters, one
 * disk's statistics), kept open and re-read with pread, parsing nothing, and
 * the root volume's figures; one short line per sample, as the collector
 * writes one.
 * Usage: pendra_preadfloor samples iface disk (samples 0: endless). */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s samples iface disk\n", argv[0]);
    return 2;
  }
  long samples = atol(argv[1]);
  char paths[6][512];
  snprintf(paths[0], sizeof paths[0], "/proc/stat");
  snprintf(paths[1], sizeof paths[1], "/proc/loadavg");
  snprintf(paths[2], sizeof paths[2], "/proc/meminfo");
  snprintf(paths[3], sizeof paths[3], "/sys/class/net/%s/statistics/rx_bytes", argv[2]);
  snprintf(paths[4], sizeof paths[4], "/sys/class/net/%s/statistics/tx_bytes", argv[2]);
  snprintf(paths[5], sizeof paths[5], "/sys/block/%s/stat", argv[3]);
  int fds[6];
  for (int i = 0; i < 6; ++i)
    if ((fds[i] = open(paths[i], O_RDONLY | O_CLOEXEC)) < 0) {
      perror(paths[i]);
      return 1;
    }
  static char buf[1 << 16];
  for (long s = 0; samples == 0 || s < samples; ++s) {
    ssize_t bytes = 0;
    for (int i = 0; i < 6; ++i) bytes += pread(fds[i], buf, sizeof buf, 0);
    struct statvfs vfs;
    statvfs("/", &vfs);
    printf("%zd %lu\n", bytes, (unsigned long)vfs.f_bavail);
    fflush(stdout);
  }
  return 0;
}
