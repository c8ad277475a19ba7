#pragma once
// Files of procfs and sysfs, read under a root that tests point at a fixture
// tree. A file read on every sample stays open and is re-read with pread:
// the kernel regenerates its text on each read from offset 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::platform::linuxfs {

// root + relative path; the root "/" reads the running machine.
std::string under(std::string_view root, std::string_view relative);

class KernelFile {
 public:
  // How the end of the text is known. A sysfs attribute, or a procfs file
  // that the kernel prints as one record (stat, meminfo, loadavg, uptime),
  // comes whole from the first read that leaves the buffer unfilled; a file
  // printed record by record (the route table) may stop short of a full
  // buffer before its end, which only an empty read tells.
  enum class End { kEmptyRead, kShortRead };
  KernelFile() = default;
  // `size`: the buffer the first read starts with (it grows as the text
  // needs); a file of one number needs little.
  explicit KernelFile(std::string path, End end = End::kEmptyRead, std::size_t size = 4096)
      : path_(std::move(path)), end_(end), size_(size > 0 ? size : 1) {}
  ~KernelFile();
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  KernelFile(KernelFile&& other) noexcept;
  KernelFile& operator=(KernelFile&& other) noexcept;

  // The whole text as it is now; absent when the file cannot be opened or
  // read. A file that fails is opened afresh on the next read, so a device
  // that comes back is read again. The view lives until the next read.
  std::optional<std::string_view> read();
  const std::string& path() const { return path_; }

 private:
  void close();
  std::string path_;
  End end_ = End::kEmptyRead;
  std::size_t size_ = 4096;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The text of a file that is read once (identity, names): a sysfs
// attribute, a procfs file of one record or an ordinary file, whose end is
// the first read that leaves the buffer unfilled; absent when it cannot be
// read.
std::optional<std::string> readOnce(const std::string& path);

// At most the first `limit` bytes of a file, in one read.
std::optional<std::string> readPrefix(const std::string& path, std::size_t limit);

// The entries of a directory, sorted by name; empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);
// Only those whose name begins with `prefix` (the others are not sorted).
std::vector<std::string> listDirectory(const std::string& path, std::string_view prefix);

// A folder held open while files in it are read: each is opened relative to
// it, so the kernel walks the folder's own path once, not once a file.
class Folder {
 public:
  explicit Folder(const std::string& path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // The entries, sorted by name, as listDirectory gives them.
  std::vector<std::string> names() const;
  // A file under the folder, read as readOnce reads one.
  std::optional<std::string> readOnce(const std::string& relative) const;

 private:
  int fd_ = -1;
};

// The entries of `path` that `other` lacks, sorted by name. A class folder
// less its virtual devices (sys/class/net less sys/devices/virtual/net)
// gives the devices with hardware behind them from two listings, without a
// look at every entry.
std::vector<std::string> listDifference(const std::string& path, const std::string& other);

bool exists(const std::string& path);

// Room for one decimal number of 64 bits and its line end, as a sysfs
// attribute prints it.
inline constexpr std::size_t kNumberSize = 32;

// The one decimal number a file holds, as sysfs attributes do, read now;
// absent when it cannot be read or holds anything else.
std::optional<std::int64_t> readSigned(KernelFile& file);
std::optional<std::uint64_t> readUnsigned(KernelFile& file);

// The text with surrounding blanks and line ends removed.
std::string_view trimmed(std::string_view text);

}  // namespace pendra::platform::linuxfs
