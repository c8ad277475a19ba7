/* The floor: the kernel files the collector reads each sample, kept open and
 * re-read with pread in one process, parsed no further than the figures
 * need, one short line per sample. Usage: pendra_floor [samples] (0: endless). */

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Opens the files and sensors once, then on each pass reads them again and prints a line of raw
   totals, without computing rates between samples. All reads go through one shared buffer, so the
   figures of a file must be taken out before the next read replaces them. The enumerators index
   both the path table and the descriptors, so their order must match that of the paths. */
enum { STAT, MEMINFO, LOADAVG, UPTIME, DISKSTATS, NETDEV, ROUTE, NFILES };
static const char* paths[NFILES] = {"/proc/stat",      "/proc/meminfo", "/proc/loadavg", "/proc/uptime",
                                    "/proc/diskstats", "/proc/net/dev", "/proc/net/route"};
static int fds[NFILES];
static int sensors[256];
static int nsensors;
static char buf[1 << 16];

/* Each call starts at offset 0, so an open descriptor gives fresh contents without a seek. One
   byte is kept for the terminator, which cuts longer text at 65535 bytes. */
static ssize_t readAll(int fd) {
  ssize_t used = 0, n;
  if (fd < 0) return 0;
  while ((n = pread(fd, buf + used, sizeof buf - 1 - (size_t)used, used)) > 0) used += n;
  buf[used] = 0;
  return used;
}

static void openSensors(const char* base, const char* prefix, const char* const* files) {
  DIR* d = opendir(base);
  struct dirent* e;
  if (!d) return;
  while ((e = readdir(d)) && nsensors < 256) {
    if (strncmp(e->d_name, prefix, strlen(prefix)) != 0) continue;
    /* The list ends with a null pointer. Files a device lacks fail to open and are passed over. */
    for (const char* const* f = files; *f; ++f) {
      char p[512];
      snprintf(p, sizeof p, "%s/%s/%s", base, e->d_name, *f);
      int fd = open(p, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) sensors[nsensors++] = fd;
    }
  }
  closedir(d);
}

int main(int argc, char** argv) {
  long samples = argc > 1 ? atol(argv[1]) : 1;
  static const char* const zoneFiles[] = {"temp", 0};
  static const char* const hwmonFiles[] = {"temp1_input", "temp2_input", "fan1_input", "fan2_input", 0};
  /* Nothing is sent on this socket; the address ioctl below just needs one. */
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (int i = 0; i < NFILES; ++i) fds[i] = open(paths[i], O_RDONLY | O_CLOEXEC);
  openSensors("/sys/class/thermal", "thermal_zone", zoneFiles);
  openSensors("/sys/class/hwmon", "hwmon", hwmonFiles);

  for (long s = 0; samples == 0 || s < samples; ++s) {
    unsigned long long ticks = 0, memTotal = 0, active = 0, rx = 0, tx = 0, sectors = 0, sensorSum = 0;
    double load = 0, uptime = 0;
    char iface[IF_NAMESIZE] = "", *p, *line;
    unsigned gateway = 0;

    readAll(fds[STAT]);
    /* The leading newline skips the total on the first line, so only per-core lines are added.
       "cpu0 10 0 5 85 0 0 0" adds 100. */
    for (line = buf; (line = strstr(line, "\ncpu")); ++line) {
      p = line + 4;
      if (*p < '0' || *p > '9') continue;
      while (*p && *p != ' ') ++p;
      for (int k = 0; k < 7; ++k) ticks += strtoull(p, &p, 10);
    }
    readAll(fds[MEMINFO]);
    if ((p = strstr(buf, "MemTotal:"))) memTotal = strtoull(p + 9, 0, 10);
    if ((p = strstr(buf, "\nActive:"))) active = strtoull(p + 8, 0, 10);
    /* Free swap is added to active memory, so the two are printed as one figure. */
    if ((p = strstr(buf, "\nSwapFree:"))) active += strtoull(p + 10, 0, 10);
    readAll(fds[LOADAVG]);
    load = strtod(buf, 0);
    readAll(fds[UPTIME]);
    uptime = strtod(buf, 0);
    readAll(fds[DISKSTATS]);
    for (line = buf; *line; line = p + 1) {
      /* major minor name reads merged sectors ms writes merged sectors */
      char* q = line;
      strtoull(q, &q, 10);
      strtoull(q, &q, 10);
      while (*q == ' ') ++q;
      int loop = strncmp(q, "loop", 4) == 0;
      while (*q && *q != ' ') ++q;
      unsigned long long f[7];
      for (int k = 0; k < 7; ++k) f[k] = strtoull(q, &q, 10);
      /* Indexes 2 and 6 are the sectors read and written; loop devices are left out. */
      if (!loop) sectors += f[2] + f[6];
      if (!(p = strchr(q, '\n'))) break;
    }
    readAll(fds[NETDEV]);
    /* Steps over two header lines: one newline is found here, the next by the condition before the
       body first runs. */
    for (line = strchr(buf, '\n'); line && (line = strchr(line + 1, '\n'));) {
      char* colon = strchr(line, ':');
      if (!colon) break;
      p = colon + 1;
      rx += strtoull(p, &p, 10);
      for (int k = 0; k < 8; ++k) strtoull(p, &p, 10);
      tx += strtoull(p, &p, 10);
    }
    readAll(fds[ROUTE]);
    for (line = strchr(buf, '\n'); line && line[1]; line = strchr(line + 1, '\n')) {
      char* q = line + 1;
      size_t len = strcspn(q, "\t ");
      unsigned dest = (unsigned)strtoul(q + len, &q, 16);
      unsigned gw = (unsigned)strtoul(q, &q, 16);
      /* Destination 0 marks the default route, and the first one found wins. The length test
         leaves room for the terminator. */
      if (dest == 0 && len < IF_NAMESIZE) {
        memcpy(iface, line + 1, len);
        iface[len] = 0;
        gateway = gw;
        break;
      }
    }
    for (int i = 0; i < nsensors; ++i) {
      readAll(sensors[i]);
      /* Temperatures and fan speeds go into one sum, which has no physical meaning. */
      sensorSum += strtoull(buf, 0, 10);
    }
    struct statvfs vfs;
    statvfs("/", &vfs);
    struct ifreq req;
    /* The name is copied without its terminator, so the zeroed structure supplies it. */
    memset(&req, 0, sizeof req);
    memcpy(req.ifr_name, iface, strlen(iface));
    char addr[INET_ADDRSTRLEN] = "";
    if (iface[0] && ioctl(sock, SIOCGIFADDR, &req) == 0)
      inet_ntop(AF_INET, &((struct sockaddr_in*)&req.ifr_addr)->sin_addr, addr, sizeof addr);
    printf("%llu %llu %llu %.2f %.2f %llu %llu %llu %s %s %x %llu %llu\n", ticks, memTotal, active, load, uptime, sectors, rx,
           tx, iface, addr, gateway, sensorSum, (unsigned long long)vfs.f_bavail * vfs.f_frsize);
    /* Flushed per sample, so a reader on a pipe gets each line at once. */
    fflush(stdout);
  }
  return 0;
}
