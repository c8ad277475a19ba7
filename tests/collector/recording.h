#pragma once
// Sources that pass every call on to a simulated one and note what was asked,
// so a test can see which keys a sampler read and whether it closed its
// connection.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pendra::testing {

class RecordingSmc final : public platform::SMCTransport {
 public:
  explicit RecordingSmc(std::shared_ptr<platform::SMCTransport> inner) : inner_(std::move(inner)) {}

  std::optional<std::uint32_t> openService(std::string_view className) override {
    auto c = inner_->openService(className);
    if (c) ++opened;
    return c;
  }
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const platform::SMCBlock& in,
                       platform::SMCBlock& out) override {
    // One key-information request starts every read.
    if (in[platform::smcblock::kCommand] == platform::kSmcReadKeyInfo) {
      std::uint32_t key = 0;
      std::memcpy(&key, in.data() + platform::smcblock::kKey, sizeof key);
      keysRead.push_back(platform::smcCodeText(key));
    }
    return inner_->callStructMethod(connection, selector, in, out);
  }
  void close(std::uint32_t connection) override {
    ++closed;
    inner_->close(connection);
  }

  std::vector<std::string> keysRead;
  int opened = 0;
  int closed = 0;

 private:
  std::shared_ptr<platform::SMCTransport> inner_;
};

class RecordingRegistry final : public platform::Registry {
 public:
  explicit RecordingRegistry(std::shared_ptr<platform::Registry> inner) : inner_(std::move(inner)) {}

  std::optional<std::vector<platform::EntryId>> matchingServices(std::string_view className) override {
    classesLookedUp.emplace_back(className);
    return inner_->matchingServices(className);
  }
  std::optional<platform::Dict> properties(platform::EntryId entry) override { return inner_->properties(entry); }
  std::optional<platform::Value> property(platform::EntryId entry, std::string_view key) override {
    return inner_->property(entry, key);
  }
  std::optional<std::vector<platform::EntryId>> children(platform::EntryId entry, std::string_view plane) override {
    return inner_->children(entry, plane);
  }

  std::vector<std::string> classesLookedUp;

 private:
  std::shared_ptr<platform::Registry> inner_;
};

// Installs recorders in front of the platform's SMC and registry.
struct Recorded {
  std::shared_ptr<RecordingSmc> smc;
  std::shared_ptr<RecordingRegistry> registry;
};
inline Recorded record(platform::Platform& p) {
  Recorded r{std::make_shared<RecordingSmc>(p.smc), std::make_shared<RecordingRegistry>(p.registry)};
  p.smc = r.smc;
  p.registry = r.registry;
  return r;
}

}  // namespace pendra::testing
