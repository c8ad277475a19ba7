// Uptime from the boot-time clock (/proc/uptime in a tree), thermal state from the thermal zones, the
// distribution's name from os-release.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/linux/parse.h"
#include "platform/linux/procinfo.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

using linuxfs::Lines;
using linuxfs::trimmed;

// Takes off one pair of matching quotes, then drops each backslash that has a character after it
// and keeps that character as it is. A backslash at the very end stays. The length test keeps a
// lone quote from being taken for both ends of a pair.
std::string unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

// Lines without an equals sign are skipped, and a key given twice keeps its last value.
// PRETTY_NAME wins, then NAME with VERSION_ID, then NAME alone; the result is empty when none of
// these is there.
std::string parseOsRelease(std::string_view text) {
  std::string pretty, name, version;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string value = unquoted(trimmed(line.substr(eq + 1)));
    if (key == "PRETTY_NAME") pretty = value;
    else if (key == "NAME") name = value;
    else if (key == "VERSION_ID") version = value;
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}


std::optional<double> parseUptime(std::string_view text) {
  linuxfs::Tokens tokens(text);
  std::string_view first;
  if (!tokens.next(first)) return std::nullopt;
  const auto v = linuxfs::parseDouble(first);
  // The number parser also accepts inf and nan as text, so those are turned away here along with
  // negative figures.
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return v;
}

// The most severe trip point reached decides, whatever their order: at 96000 with a passive one at
// 95000 and a critical one at 105000 the state is 2. A trip point counts from its exact
// temperature on; those at zero or below are ignored.
int thermalStateOf(std::int64_t milliCelsius, const std::vector<TripPoint>& trips) {
  int state = 0;
  for (const TripPoint& t : trips) {
    if (milliCelsius < t.milliCelsius || t.milliCelsius <= 0) continue;
    if (t.type == "critical" || t.type == "hot") state = std::max(state, 3);
    else if (t.type == "passive") state = std::max(state, 2);
    else if (t.type == "active") state = std::max(state, 1);
  }
  return state;
}

LinuxProcessInfo::LinuxProcessInfo(std::string root)
    : root_(std::move(root)), uptime_(linuxfs::under(root_, "proc/uptime"), linuxfs::KernelFile::End::kShortRead) {
  // Zones and their trip points are fixed by the firmware; only the
  // temperatures move.
  const std::string base = linuxfs::under(root_, "sys/class/thermal");
  for (const std::string& zone : linuxfs::listDirectory(base)) {
    if (!zone.starts_with("thermal_zone")) continue;
    const std::string dir = base + "/" + zone + "/";
    Zone z{linuxfs::KernelFile(dir + "temp"), {}};
    // Trip points are numbered from zero, and the first number lacking either file ends the
    // search. One whose temperature is not a number is left out, but the search goes on.
    for (int i = 0;; ++i) {
      const std::string trip = dir + "trip_point_" + std::to_string(i) + "_";
      const auto type = linuxfs::readOnce(trip + "type");
      const auto temp = linuxfs::readOnce(trip + "temp");
      if (!type || !temp) break;
      if (const auto t = linuxfs::parseI64(linuxfs::trimmed(*temp)))
        z.trips.push_back({std::string(linuxfs::trimmed(*type)), *t});
    }
    // A zone without trip points could never raise the state, so it is not kept and its
    // temperature is not read.
    if (!z.trips.empty()) zones_.push_back(std::move(z));
  }
}

std::optional<double> LinuxProcessInfo::systemUptime() {
  if (root_ == "/") {
    // The boot-time clock is what the kernel prints as /proc/uptime's first
    // figure, in hundredths cut short, without a file read per sample. The
    // quotient of two exact integers is the double nearest the printed
    // figure, the number that parsing the text gives.
    timespec t{};
    // 12 s and 345,678,901 ns give 1234 hundredths, so 12.34. Below 2^45 seconds the count of
    // hundredths stays under 2^53, where a double still holds every whole number exactly.
    if (::clock_gettime(CLOCK_BOOTTIME, &t) == 0 && t.tv_sec >= 0 && t.tv_sec < (std::int64_t{1} << 45))
      return static_cast<double>(static_cast<std::int64_t>(t.tv_sec) * 100 + t.tv_nsec / 10000000) / 100.0;
  }
  const auto text = uptime_.read();
  if (!text) return std::nullopt;
  return parseUptime(*text);
}

// The hottest verdict among the zones is the machine's. A zone whose temperature cannot be read
// adds nothing, so with no readable zone the state is 0.
int LinuxProcessInfo::thermalState() {
  int state = 0;
  for (Zone& z : zones_)
    if (const auto t = linuxfs::readSigned(z.temp)) state = std::max(state, thermalStateOf(*t, z.trips));
  return state;
}

std::optional<std::string> LinuxProcessInfo::distributionName() {
  // The files are consulted on the first call only; finding no name is remembered too.
  if (!distribution_) {
    auto text = linuxfs::readOnce(linuxfs::under(root_, "etc/os-release"));
    // The second path is tried only when the first file cannot be read, not when it is read but
    // holds no name.
    if (!text) text = linuxfs::readOnce(linuxfs::under(root_, "usr/lib/os-release"));
    std::optional<std::string> name;
    if (text) {
      std::string n = toValidUtf8(parseOsRelease(*text));
      if (!n.empty()) name = std::move(n);
    }
    distribution_ = name;
  }
  return *distribution_;
}

}  // namespace pendra::platform::kernel
