// A volume's capacity from the file system that holds the path.
#include "platform/linux/volumes.h"

#include <sys/statvfs.h>

#include <limits>

#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

std::optional<VolumeCapacity> LinuxVolumes::capacity(std::string_view path) {
  struct statvfs st {};
  if (::statvfs(linuxfs::under(root_, path).c_str(), &st) != 0) return std::nullopt;
  const auto bytes = [&](std::uint64_t blocks) -> std::optional<std::int64_t> {
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    if (unit != 0 && blocks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / unit)
      return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * unit);
  };
  // Available to an unprivileged user, as a file manager shows it.
  return VolumeCapacity{bytes(st.f_bavail), bytes(st.f_blocks)};
}

}  // namespace pendra::platform::kernel
