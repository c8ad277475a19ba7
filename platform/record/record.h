#pragma once
// The recording machine: every source of another platform wrapped so that
// each question passes through to it and is kept with its answer. The
// answers make a machine description (docs/machine-description.md) that the
// simulated machine replays: asked the same questions, it gives the same
// answers. Nothing is ever written to the machine: an SMC write is refused
// without reaching it.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/record/redact.h"

namespace pendra::platform::record {

struct RecordOptions {
  // Hand over host and user names, network names, serial numbers, hardware
  // ids and addresses as they are, instead of placeholders.
  bool keepIdentity = false;
  // Values to replace wherever they appear, by kind (the host's and the
  // user's names, the Wi-Fi network's name).
  std::vector<std::pair<Identity, std::string>> identifying;
};

struct DescribeOptions {
  // The fan keys the fan daemon drives ("F" n "md" or "Md", "F" n "Tg",
  // "Ftst") take writes, and fans whose speed lies in their range follow
  // them, so the description drives the daemon too.
  bool fanControl = false;
  std::string note;  // the description's "description" text; empty: none
};

struct Described {
  std::optional<std::string> text;  // JSON, two-space indented, with a final line feed
  std::string error;                // one line, when an answer cannot be described
};

struct Section;

class Recording {
 public:
  Recording(const Platform& machine, const RecordOptions& options);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The platform to ask: the machine's answers, kept as they pass.
  Platform& platform() { return recorded_; }

  // Every answer so far as a machine description.
  Described describe(const DescribeOptions& options) const;

 private:
  Platform recorded_;
  std::shared_ptr<Redactor> redactor_;
  std::vector<Section> sections_;
};

}  // namespace pendra::platform::record
