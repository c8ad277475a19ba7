#include "platform/linux/kernelfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "platform/interrupted.h"
#include "platform/linux/parse.h"

namespace pendra::platform::linuxfs {

// Exactly one slash joins the two: "/tmp/t" with "/proc/stat" gives "/tmp/t/proc/stat", and an
// empty root acts as "/".
std::string under(std::string_view root, std::string_view relative) {
  std::string out(root);
  if (out.empty() || out.back() != '/') out.push_back('/');
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  out.append(relative);
  return out;
}

KernelFile::~KernelFile() { close(); }

KernelFile::KernelFile(KernelFile&& other) noexcept
    : path_(std::move(other.path_)), end_(other.end_), size_(other.size_), fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

KernelFile& KernelFile::operator=(KernelFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    end_ = other.end_;
    size_ = other.size_;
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

namespace {

// Reads an open file from its start into `buffer`, grown as the text needs,
// up to the end that `end` tells; the length read, absent on a failed read.
template <typename Buffer>
std::optional<std::size_t> readFromStart(int fd, Buffer& buffer, KernelFile::End end) {
  std::size_t used = 0;
  for (;;) {
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n = retryInterrupted(
        [&] { return ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(used)); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    const bool filled = static_cast<std::size_t>(n) == buffer.size() - used;
    used += static_cast<std::size_t>(n);
    if (end == KernelFile::End::kShortRead && !filled) break;
  }
  return used;
}

// The text of an open file whose end is the first read that leaves room.
std::optional<std::string> readWhole(int fd) {
  std::string text(256, '\0');
  const auto used = readFromStart(fd, text, KernelFile::End::kShortRead);
  if (!used) return std::nullopt;
  text.resize(*used);
  return text;
}

}  // namespace

std::optional<std::string_view> KernelFile::read() {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::nullopt;
  }
  if (buffer_.empty()) buffer_.resize(size_);
  const auto used = readFromStart(fd_, buffer_, end_);
  if (!used) {
    close();  // the device went away, or the file cannot be re-read in place
    return std::nullopt;
  }
  return std::string_view(buffer_.data(), *used);
}

namespace {

// The names of an open directory's entries in the order it lists them;
// none with a leading dot (the kernel names no object so, and fixture trees
// keep otherwise empty directories under version control that way).
std::vector<std::string> entryNames(int fd) {
  std::vector<std::string> names;
  alignas(8) char buffer[16384];
  for (;;) {
    const ssize_t n = retryInterrupted([&] { return ::getdents64(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    std::size_t at = 0;
    while (at + offsetof(dirent64, d_name) < static_cast<std::size_t>(n)) {
      dirent64 entry;
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      if (entry.d_reclen <= offsetof(dirent64, d_name) || at + entry.d_reclen > static_cast<std::size_t>(n)) break;
      const std::string_view record(buffer + at + offsetof(dirent64, d_name), entry.d_reclen - offsetof(dirent64, d_name));
      const std::string_view name = record.substr(0, record.find('\0'));
      if (!name.empty() && !name.starts_with('.')) names.emplace_back(name);
      at += entry.d_reclen;
    }
  }
  return names;
}

// The entries of a folder in the order it lists them; none where it cannot
// be read.
std::vector<std::string> listed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = entryNames(fd);
  ::close(fd);
  return names;
}

}  // namespace

std::optional<std::string> readOnce(const std::string& path) {
  // Read once: sysfs attributes, one-value procfs files and ordinary files,
  // all of which come whole in the first read that leaves room.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = readWhole(fd);
  ::close(fd);
  return text;
}

Folder::Folder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> Folder::names() const {
  if (fd_ < 0) return {};
  std::vector<std::string> names = entryNames(fd_);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> Folder::readOnce(const std::string& relative) const {
  if (fd_ < 0) return std::nullopt;
  const int fd = ::openat(fd_, relative.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = readWhole(fd);
  ::close(fd);
  return text;
}

std::optional<std::string> readPrefix(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  const ssize_t n = retryInterrupted([&] { return ::read(fd, text.data(), text.size()); });
  ::close(fd);
  if (n < 0) return std::nullopt;
  // Drops the zero padding past what the read delivered.
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::vector<std::string> listDirectory(const std::string& path) { return Folder(path).names(); }

std::vector<std::string> listDirectory(const std::string& path, std::string_view prefix) {
  std::vector<std::string> names = listed(path);
  names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return !n.starts_with(prefix); }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listDifference(const std::string& path, const std::string& other) {
  std::vector<std::string> names = listed(path);
  std::vector<std::string> left = listed(other);
  std::vector<std::string> out;
  // The kernel lists a class folder and the virtual devices' folder of the
  // same namespace in one order (by the hash of each name): where `left`
  // comes in the order of `names`, what it lacks is found in one pass, and
  // a namespace of hundreds of interfaces sorts none of them.
  std::vector<std::size_t> lacking;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (matched < left.size() && names[i] == left[matched]) {
      ++matched;
    } else {
      lacking.push_back(i);
    }
  }
  if (matched == left.size()) {
    for (const std::size_t i : lacking) out.push_back(std::move(names[i]));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Another order (an ordinary folder of a fixture tree): by name.
  std::sort(names.begin(), names.end());
  std::sort(left.begin(), left.end());
  std::set_difference(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()), left.begin(),
                      left.end(), std::back_inserter(out));
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling one counts as missing.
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
  // Still points into the caller's characters; all-blank text ends up empty.
  return text;
}

}  // namespace pendra::platform::linuxfs
