/* A program's least cost on this machine: start, open /proc/stat, read it
 * whole, exit. The one-shot collector is measured against it. */

#include <fcntl.h>
#include <unistd.h>

int main(void) {
  static char buf[1 << 16];
  int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
  return 0;
}
