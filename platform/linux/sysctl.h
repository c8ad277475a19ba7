#pragma once
// Named system values on Linux, from procfs and sysfs, and the parsers of
// the text they come from.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/hoststats.h"
#include "platform/sysctl.h"

namespace pendra::platform::kernel {

// The processor's brand from /proc/cpuinfo; empty when no line names it.
std::string parseCpuBrand(std::string_view text);

// Processors in a list such as "0-3,8,10-11"; absent when malformed.
std::optional<std::size_t> parseCpuListCount(std::string_view text);

class LinuxSysctl final : public Sysctl {
 public:
  LinuxSysctl(std::string root, std::shared_ptr<MemInfoFile> meminfo);
  std::optional<Bytes> read(std::string_view name) override;

 private:
  std::optional<Bytes> constant(const std::string& name);
  std::pair<std::optional<Bytes>, std::optional<Bytes>> perfLevels();
  std::string root_;
  std::shared_ptr<MemInfoFile> meminfo_;
  std::map<std::string, std::optional<Bytes>, std::less<>> constants_;
};

}  // namespace pendra::platform::kernel
