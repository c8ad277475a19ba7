// The SMC: the service classes that opened, and per key its key-info reply
// and the bytes it read. Writes never reach the machine: they are answered
// as refused by a key that is not writable.

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/record/sources.h"
#include "platform/sim/smcvalue.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

struct Reply {
  int rc = 0;
  SMCBlock block{};
};

struct KeyAnswers {
  std::optional<Reply> info;
  std::optional<Reply> read;
};

bool printable(const std::string& name) {
  for (const char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

class RecordingSMC final : public SMCTransport {
 public:
  explicit RecordingSMC(std::shared_ptr<SMCTransport> inner) : inner_(std::move(inner)) {}

  std::optional<std::uint32_t> openService(std::string_view className) override {
    std::lock_guard lock(mutex_);
    auto conn = inner_->openService(className);
    bool& opened = opened_.try_emplace(std::string(className), false).first->second;
    if (conn && *conn != 0) opened = true;
    if (std::find(order_.begin(), order_.end(), className) == order_.end()) order_.emplace_back(className);
    return conn;
  }

  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in, SMCBlock& out) override {
    const std::uint8_t command = in[smcblock::kCommand];
    const auto code = smcField<std::uint32_t>(in, smcblock::kKey);
    if (command == kSmcWriteBytes) {
      out.fill(0);
      setSmcField(out, smcblock::kKey, code);
      out[smcblock::kResult] = kSmcResultNotWritable;
      return 0;
    }
    std::lock_guard lock(mutex_);
    KeyAnswers& k = keys_[code];
    std::optional<Reply>* slot = command == kSmcReadKeyInfo ? &k.info : command == kSmcReadBytes ? &k.read : nullptr;
    if (slot != nullptr && *slot) {
      out = (*slot)->block;
      return (*slot)->rc;
    }
    Reply r;
    r.rc = inner_->callStructMethod(connection, selector, in, r.block);
    if (slot != nullptr && selector == kSmcSelector) *slot = r;
    else if (slot == nullptr) unusual_ = "smc: a request of code " + std::to_string(command) + " a description cannot answer";
    out = r.block;
    return r.rc;
  }

  void close(std::uint32_t connection) override { inner_->close(connection); }

  bool write(const DescribeOptions& options, ojson& out, std::string& error);

 private:
  std::mutex mutex_;
  std::shared_ptr<SMCTransport> inner_;
  std::map<std::string, bool> opened_;
  std::vector<std::string> order_;
  std::map<std::uint32_t, KeyAnswers> keys_;
  std::string unusual_;
};

// The keys the fan daemon writes, for a fan index or for all fans.
bool driven(const std::string& name) {
  if (name == smckey::kFanTest) return true;
  if (name.size() != 4 || name[0] != 'F' || name[1] < '0' || name[1] > '9') return false;
  const std::string suffix = name.substr(2);
  return suffix == smckey::kMode || suffix == smckey::kModeOld || suffix == smckey::kTarget;
}

bool RecordingSMC::write(const DescribeOptions& options, ojson& out, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!unusual_.empty()) {
    error = unusual_;
    return false;
  }
  if (order_.empty()) return true;  // never asked: left out, as a machine without one
  ojson services = ojson::array();
  for (const std::string& name : order_)
    if (opened_[name]) services.push_back(toValidUtf8(name));
  ojson s = {{"services", std::move(services)}};

  ojson keys = ojson::object();
  std::map<std::string, std::pair<std::uint32_t, Bytes>> numeric;  // by name: type and bytes
  for (const auto& [code, k] : keys_) {
    const std::string name = smcCodeText(code);
    if (!k.info) continue;
    if (k.info->rc != 0 || (k.read && k.read->rc != 0)) {
      error = "smc: the SMC stopped answering at key " + oneLine(name);
      return false;
    }
    const auto size = smcField<std::uint32_t>(k.info->block, smcblock::kDataSize);
    if (size == 0) continue;  // unknown to the SMC: left out
    if (!printable(name)) continue;  // no reader asks for such a key by name
    if (size > 255) {
      error = "smc: key " + name + " has " + std::to_string(size) + " bytes, more than a description holds";
      return false;
    }
    const auto type = smcField<std::uint32_t>(k.info->block, smcblock::kDataType);
    const std::string typeText = smcCodeText(type);
    if (!printable(typeText)) {
      error = "smc: key " + name + " has a type code a description cannot write";
      return false;
    }
    ojson key = {{"type", typeText}};
    if (k.read) {
      const auto carried = std::min<std::uint32_t>(size, smcblock::kMaxBytes);
      const Bytes bytes(k.read->block.begin() + smcblock::kBytes,
                        k.read->block.begin() + static_cast<std::ptrdiff_t>(smcblock::kBytes + carried));
      key["hex"] = hexText(bytes);
      if (size != carried) key["size"] = size;
      numeric[name] = {type, bytes};
    } else {
      key["size"] = size;  // asked about, never read: its value made no difference
    }
    if (options.fanControl && driven(name)) key["writable"] = true;
    keys[name] = std::move(key);
  }
  if (!keys.empty()) s["keys"] = std::move(keys);

  if (options.fanControl) {
    // A fan follows its target (or keeps its speed) only where the speed
    // read lies in its range and reads back the same once stored again;
    // the fans are listed by index, so the first that does not ends the list.
    ojson fans = ojson::array();
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      const auto number = [&](const char* suffix) -> std::optional<double> {
        const auto it = numeric.find("F" + n + suffix);
        if (it == numeric.end()) return std::nullopt;
        return sim::smcDecodeValue(it->second.first, it->second.second);
      };
      const auto actual = numeric.find("F" + n + "Ac");
      if (actual == numeric.end()) break;
      const auto rpm = number("Ac");
      if (!rpm || !sim::smcNumericType(actual->second.first)) break;
      const auto again = sim::smcEncodeValue(actual->second.first, *rpm);
      if (!again || *again != actual->second.second) break;
      bool numericKeys = true;
      for (const char* suffix : {"Tg", "md", "Md", "Mn", "Mx"}) {
        const auto it = numeric.find("F" + n + suffix);
        if (it != numeric.end() && !sim::smcNumericType(it->second.first)) numericKeys = false;
      }
      // A fan held by hand moves toward its target, not its speed now.
      const auto mode = number("md") ? number("md") : number("Md");
      if (mode && *mode != 0) break;
      const auto lo = number("Mn");
      const auto hi = number("Mx");
      if (!numericKeys || (lo && *rpm < *lo) || (hi && *rpm > *hi) || *rpm < 0 || *rpm > 100000) break;
      fans.push_back({{"autoRpm", *rpm}});
    }
    if (!fans.empty()) s["fans"] = std::move(fans);
  }
  out = std::move(s);
  return true;
}

}  // namespace

Section recordSmc(Platform& p, std::shared_ptr<Redactor>) {
  auto rec = std::make_shared<RecordingSMC>(p.smc);
  p.smc = rec;
  return {"smc", [rec](const DescribeOptions& o, ojson& out, std::string& error) { return rec->write(o, out, error); }};
}

}  // namespace pendra::platform::record
