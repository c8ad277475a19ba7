// Any bytes, split into lines as the socket server splits them, go to the
// controller of a simulated two-fan machine; every reply must be one JSON
// object line with a boolean "ok". A watchdog tick follows each input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fanhelper/controller.h"
#include "fanhelper/protocol.h"
#include "platform/sim/machine.h"

namespace {

// Feeds fuzzer bytes through handle and aborts on a malformed reply, since an abort is what the
// fuzzer reports as a failure. LLVMFuzzerTestOneInput cuts the input into lines, check judges each
// reply, and a watchdog tick ends the run. One Harness serves the whole process, so controller
// state and clock time carry over from input to input. Unlock pauses move both manual clocks
// instead of sleeping.
struct Harness {
  Harness() {
    auto loaded = pendra::platform::sim::loadMachineFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json",
                                                         wall);
    if (!loaded.platform) {
      std::fprintf(stderr, "%s\n", loaded.error.c_str());
      std::abort();
    }
    controller = std::make_unique<pendra::fanhelper::Controller>(std::move(*loaded.platform), mono,
                                                                 [this](double s) {
                                                                   wall->advance(s);
                                                                   mono->advance(s);
                                                                 });
  }
  std::shared_ptr<pendra::platform::ManualClock> wall = std::make_shared<pendra::platform::ManualClock>(1.7e9);
  std::shared_ptr<pendra::platform::ManualClock> mono = std::make_shared<pendra::platform::ManualClock>(0.0);
  std::unique_ptr<pendra::fanhelper::Controller> controller;
};

void check(std::string_view line, Harness& h) {
  const std::string reply = pendra::fanhelper::handle(*h.controller, line);
  // With exceptions off, bad JSON comes back as a discarded value, which the condition below turns
  // into an abort.
  const auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (reply.find('\n') != std::string::npos || parsed.is_discarded() || !parsed.is_object() ||
      !parsed.contains("ok") || !parsed["ok"].is_boolean())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a newline, end is npos and substr takes all that is left.
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) check(line, h);
    if (end == std::string_view::npos) break;
    // The newline goes too: "a\n\nb" gives "a", a blank line that is skipped, then "b".
    rest.remove_prefix(end + 1);
  }
  h.wall->advance(3);
  h.mono->advance(3);
  h.controller->watchdog();
  return 0;
}
