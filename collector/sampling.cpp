#include "collector/sampling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "collector/snapshot.h"
#include "platform/interrupted.h"
#include "platform/text.h"

namespace pendra::collector {

std::optional<std::string_view> Sampling::take(platform::Platform& p, Format f) {
  const Snapshot s = snapshot(p, state_);
  if (f == Format::Json) {
    const auto text = json_.encode(s);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    line_.assign(*text);
    line_ += '\n';
    return line_;
  }
  return metrics_.encode(s, totalsSample(p, processEnergy_), f);
}

std::optional<std::string> replaceFile(const std::string& path, std::string_view text, std::string_view flag,
                                       unsigned mode) {
  const std::string named = std::string(flag) + " " + path + ": ";
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return named + "names a folder, not a file";
  // A leading dot and a random ending: never a name the textfile collector
  // reads (*.prom), never one that exists already.
  std::string name = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return named + std::strerror(errno);
  const std::string temporary(buf.data());
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return named + std::strerror(error);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
  if (!platform::writeAll(fd, text)) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return named + std::strerror(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return named + std::strerror(error);
  }
  return std::nullopt;
}

}  // namespace pendra::collector
