#include "platform/linux/kernelfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/interrupted.h"
#include "platform/linux/parse.h"

namespace pendra::platform::linuxfs {

std::string under(std::string_view root, std::string_view relative) {
  std::string out(root);
  if (out.empty() || out.back() != '/') out.push_back('/');
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  out.append(relative);
  return out;
}

KernelFile::~KernelFile() { close(); }

KernelFile::KernelFile(KernelFile&& other) noexcept
    : path_(std::move(other.path_)), end_(other.end_), fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

KernelFile& KernelFile::operator=(KernelFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    end_ = other.end_;
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
  }
  return *this;
}

void KernelFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string_view> KernelFile::read() {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::nullopt;
  }
  if (buffer_.empty()) buffer_.resize(4096);
  std::size_t used = 0;
  for (;;) {
    if (used == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const ssize_t n = retryInterrupted(
        [&] { return ::pread(fd_, buffer_.data() + used, buffer_.size() - used, static_cast<off_t>(used)); });
    if (n < 0) {
      close();  // the device went away, or the file cannot be re-read in place
      return std::nullopt;
    }
    if (n == 0) break;
    const bool filled = static_cast<std::size_t>(n) == buffer_.size() - used;
    used += static_cast<std::size_t>(n);
    if (end_ == End::kShortRead && !filled) break;
  }
  return std::string_view(buffer_.data(), used);
}

std::optional<std::string> readOnce(const std::string& path) {
  // Read once: sysfs attributes, one-value procfs files and ordinary files,
  // all of which come whole in the first read that leaves room.
  KernelFile f(path, KernelFile::End::kShortRead);
  const auto text = f.read();
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string> readPrefix(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  const ssize_t n = retryInterrupted([&] { return ::read(fd, text.data(), text.size()); });
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    // The kernel names no object with a leading dot; skipping them also lets
    // fixture trees keep otherwise empty directories under version control.
    if (name.starts_with('.')) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listDifference(const std::string& path, const std::string& other) {
  std::vector<std::string> names = listDirectory(path);
  const std::vector<std::string> left = listDirectory(other);
  std::vector<std::string> out;
  std::set_difference(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()), left.begin(),
                      left.end(), std::back_inserter(out));
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::int64_t> readSigned(KernelFile& file) {
  const auto text = file.read();
  if (!text) return std::nullopt;
  return parseI64(trimmed(*text));
}

std::optional<std::uint64_t> readUnsigned(KernelFile& file) {
  const auto text = file.read();
  if (!text) return std::nullopt;
  return parseU64(trimmed(*text));
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace pendra::platform::linuxfs
