/*
 * Drives fans through the kernel's control files and keeps their former settings on disk so that
 * they can be put back. findFanControl picks the first row of a table whose files exist and take
 * writes; that row's functions then take the fan over, set its speed and restore it through
 * readControl and writeControl. The original mode has to be read before the take-over, which
 * overwrites it with 1 in the forms that have a manual mode. SavedModes keeps such originals as
 * lines of text in a directory only its owner may write to.
 */
#include "platform/linux/fancontrol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/interrupted.h"
#include "platform/linux/parse.h"

namespace pendra::platform::kernel {
namespace {

constexpr const char* kSavedFile = "saved-modes";
constexpr const char* kSavedTemporary = "saved-modes.tmp";
// Far more than any machine's fans need; a larger file is not ours.
constexpr std::size_t kSavedLimit = 64 * 1024;

// The kernel's attributes are regular files, never links; a write bit in
// their mode says that the driver takes writes.
bool writable(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0;
}

// The search is binary, so `names` must be sorted as std::string compares; in an unsorted list a
// file that is there can be missed.
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// The type check runs on the opened descriptor, so it holds for the very file then read or
// written. O_NONBLOCK keeps the open from hanging on a FIFO standing in the attribute's place.
int openControl(const std::string& path, int flags) {
  const int fd = retryInterrupted([&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

std::string numberLine(std::int64_t v) { return std::to_string(v) + "\n"; }

std::string none(std::uint64_t) { return {}; }
bool nothingToTake(const FanControl&) { return true; }
// An unreadable mode gives an empty optional, which never equals 1, so it answers false.
bool modeIsOne(const FanControl& c) { return readControlNumber(c.mode) == 1; }
bool writeModeOne(const FanControl& c) { return writeControl(c.mode, "1\n"); }

// The original mode back; one driven by hand before gets its level, then its mode.
bool restoreModeAndLevel(const FanControl& c, const SavedMode& m) {
  if (m.original == 1 && m.level) return writeControl(c.level, numberLine(*m.level)) && writeControl(c.mode, "1\n");
  return writeControl(c.mode, numberLine(m.original));
}

// Order is preference: a fan offering both a target and a pwm file is driven by its target. The
// Target row has no level file; the speed goes into the mode file itself, and restoring writes 0
// there whatever was saved.
const std::vector<FanControlRow> kForms = {
    {FanControlForm::Target,
     [](std::uint64_t n) { return "fan" + std::to_string(n) + "_target"; },
     none,
     false,
     nothingToTake,
     nothingToTake,
     [](const FanControl& c, double rpm, std::optional<double>) { return writeControl(c.mode, numberLine(std::lround(rpm))); },
     [](const FanControl& c, const SavedMode&) { return writeControl(c.mode, "0\n"); }},
    {FanControlForm::ManualOutput,
     [](std::uint64_t n) { return "fan" + std::to_string(n) + "_manual"; },
     [](std::uint64_t n) { return "fan" + std::to_string(n) + "_output"; },
     true,
     writeModeOne,
     modeIsOne,
     [](const FanControl& c, double rpm, std::optional<double>) { return writeControl(c.level, numberLine(std::lround(rpm))); },
     restoreModeAndLevel},
    {FanControlForm::Pwm,
     [](std::uint64_t n) { return "pwm" + std::to_string(n) + "_enable"; },
     [](std::uint64_t n) { return "pwm" + std::to_string(n); },
     true,
     writeModeOne,
     modeIsOne,
     [](const FanControl& c, double rpm, std::optional<double> speed) {
       // The step starts from the duty the file holds now; if that cannot be read, nothing is
       // written and the call fails. Clamping comes before the cast so that a large 64-bit value
       // is not cut to an unrelated int.
       const auto duty = readControlNumber(c.level);
       return duty && writeControl(c.level, numberLine(nextDuty(static_cast<int>(std::clamp<std::int64_t>(*duty, 0, 255)),
                                                                speed, rpm)));
     },
     restoreModeAndLevel},
};

}  // namespace

const std::vector<FanControlRow>& fanControlForms() { return kForms; }

const FanControlRow* fanControlRow(FanControlForm form) {
  for (const FanControlRow& row : kForms)
    if (row.form == form) return &row;
  return nullptr;
}

// `dir` is joined to the names as it stands, so it must end in a slash, and it must be absolute
// because parseSavedModes drops other paths. An empty level name counts as offered, which lets the
// Target row match on one file.
FanControl findFanControl(const std::string& dir, std::uint64_t channel, const std::vector<std::string>& names) {
  const auto offered = [&](const std::string& name) { return name.empty() || (listed(names, name) && writable(dir + name)); };
  for (const FanControlRow& row : kForms) {
    const std::string mode = row.modeName(channel), level = row.levelName(channel);
    if (!offered(mode) || !offered(level)) continue;
    // The saved file holds one path a line between tabs.
    if ((dir + mode).find_first_of("\t\n") != std::string::npos) return {};
    FanControl c;
    c.form = row.form;
    c.mode = dir + mode;
    if (!level.empty()) c.level = dir + level;
    return c;
  }
  return {};
}

std::string_view fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The hwmon number in a path can change between boots, so when both chips are known the chip and
// the file name decide: hwmon2/pwm1_enable and hwmon4/pwm1_enable on one chip are the same fan.
// Otherwise the whole path must match.
bool sameFan(const SavedMode& saved, std::string_view mode, const ChipIdentity& chip) {
  if (saved.chip.path.empty() || chip.path.empty()) return saved.mode == mode;
  return saved.chip == chip && fileName(saved.mode) == fileName(mode);
}

// A line has three fields, original mode, level and mode path, or five when the chip is known. A
// "-" marks an absent level, which keeps it apart from a level of 0.
std::string encodeSavedModes(const std::vector<SavedMode>& modes) {
  std::string text;
  for (const SavedMode& m : modes) {
    text += std::to_string(m.original);
    text += '\t';
    text += m.level ? std::to_string(*m.level) : "-";
    text += '\t';
    text += m.mode;
    if (!m.chip.path.empty()) {
      text += '\t';
      text += m.chip.path;
      text += '\t';
      text += m.chip.name;
    }
    text += '\n';
  }
  return text;
}

std::vector<SavedMode> parseSavedModes(std::string_view text) {
  std::vector<SavedMode> modes;
  linuxfs::Lines lines(text);
  for (std::string_view line; lines.next(line);) {
    const auto first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    const auto original = linuxfs::parseI64(line.substr(0, first));
    const std::string_view level = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    ChipIdentity chip;
    // A third tab announces the chip, so a fourth must follow; a line with four fields, or with
    // more than five, is dropped whole.
    if (const auto third = path.find('\t'); third != std::string_view::npos) {
      const std::string_view rest = path.substr(third + 1);
      const auto fourth = rest.find('\t');
      if (fourth == std::string_view::npos) continue;
      chip = {std::string(rest.substr(0, fourth)), std::string(rest.substr(fourth + 1))};
      path = path.substr(0, third);
      if (chip.path.empty() || chip.name.find('\t') != std::string::npos) continue;
    }
    const auto levelValue = linuxfs::parseI64(level);
    if (!original || (level != "-" && !levelValue) || path.empty() || path.front() != '/') continue;
    // One entry a fan: the first one saved is what the fan had.
    if (std::any_of(modes.begin(), modes.end(), [&](const SavedMode& m) { return sameFan(m, path, chip); })) continue;
    modes.push_back({std::string(path), *original, levelValue, std::move(chip)});
  }
  return modes;
}

// Gives a descriptor the caller closes, -1 when making or opening the directory failed, with errno
// telling why, or -2 when the directory fails the checks. Only after -1 does errno mean anything
// to load.
int SavedModes::openDir(bool create) {
  if (create && ::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Ours, and nobody else may put a file into it.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return -2;
  }
  return fd;
}

// An empty list means nothing was saved (no directory or no file); an absent result means the
// saved modes could not be read, which a caller must not take for "none".
std::optional<std::vector<SavedMode>> SavedModes::load() {
  const int dir = openDir(false);
  if (dir == -1) {
    if (errno == ENOENT) return std::vector<SavedMode>{};
    return std::nullopt;
  }
  if (dir < 0) return std::nullopt;
  const int fd = ::openat(dir, kSavedFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Kept now because the close below may overwrite errno.
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    if (openError == ENOENT) return std::vector<SavedMode>{};
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(kSavedLimit, '\0');
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = retryInterrupted([&] { return ::read(fd, text.data() + used, text.size() - used); });
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0 || (used += static_cast<std::size_t>(n)) == text.size()) break;
  }
  ::close(fd);
  text.resize(used);
  return parseSavedModes(text);
}

// The data is synced before the rename, so a crash leaves either the old list or the complete new
// one under the final name. An empty list removes the file, and one already missing counts as
// success.
bool SavedModes::store(const std::vector<SavedMode>& modes) {
  const int dir = openDir(true);
  if (dir < 0) return false;
  bool ok;
  if (modes.empty()) {
    ok = ::unlinkat(dir, kSavedFile, 0) == 0 || errno == ENOENT;
  } else {
    // A new file beside the old one, made by this call alone, then put in its place.
    ::unlinkat(dir, kSavedTemporary, 0);
    const int fd = ::openat(dir, kSavedTemporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = fd >= 0;
    if (ok) {
      ok = writeAll(fd, encodeSavedModes(modes)) && ::fsync(fd) == 0;
      ::close(fd);
      ok = ok && ::renameat(dir, kSavedTemporary, dir, kSavedFile) == 0;
      if (!ok) ::unlinkat(dir, kSavedTemporary, 0);
    }
  }
  // The rename or removal is itself a change to the directory and lasts through a power loss only
  // once that is synced.
  ok = ok && ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

// One step of a feedback loop, meant to be repeated as the fan settles. Within 50 rpm or 2% of the
// target, whichever is larger, the duty stays: 80 rpm at a target of 4000. Beyond that it moves
// half way to the proportional duty: at duty 100 and 1000 rpm with a target of 1500, that is (150
// - 100) / 2 = 25, giving 125.
int nextDuty(int duty, std::optional<double> rpm, double target) {
  duty = std::clamp(duty, 0, 255);
  if (!rpm || !std::isfinite(*rpm) || !std::isfinite(target)) return duty;
  const double error = target - *rpm;
  if (std::fabs(error) <= std::max(50.0, 0.02 * std::fabs(target))) return duty;
  double step;
  // A stopped fan would divide by zero and a duty of 0 would scale to 0, so a fixed step is used.
  if (*rpm <= 0 || duty == 0) {
    step = error > 0 ? 16 : -16;
  } else {
    step = (duty * target / *rpm - duty) / 2;
    step = std::clamp(step, -32.0, 32.0);
    // Without a least step of 1, rounding could leave a low duty stuck outside the band.
    if (std::fabs(step) < 1) step = error > 0 ? 1 : -1;
  }
  return std::clamp(static_cast<int>(std::lround(duty + step)), 0, 255);
}

std::optional<std::string> readControl(const std::string& path) {
  const int fd = openControl(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  const ssize_t n = retryInterrupted([&] { return ::pread(fd, buffer, sizeof buffer, 0); });
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> readControlNumber(const std::string& path) {
  const auto text = readControl(path);
  if (!text) return std::nullopt;
  return linuxfs::parseI64(linuxfs::trimmed(*text));
}

// True only when the whole text went out in that single write and the close succeeded too; a short
// write is not continued.
bool writeControl(const std::string& path, std::string_view text) {
  const int fd = openControl(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  // sysfs takes a value in one write.
  const ssize_t n = retryInterrupted([&] { return ::write(fd, text.data(), text.size()); });
  const bool ok = n == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace pendra::platform::kernel
