// The description's "smc" section: service classes, the key store and the
// fans whose speeds move.

#include <cmath>
#include <string>

#include "platform/sim/sources.h"
#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc.h"

namespace pendra::platform::sim {
namespace {

// Checks the section field by field and gathers it into a VirtualSMCSetup, from which the
// simulated SMC is built at the end. Keys are read before fans, because readFans looks up each
// fan's keys in the setup, and a lock's reference to another key is checked once the whole key map
// is there. The readers stop at a problem with the error recorded in ctx, and out.smc is set only
// when everything passed.
constexpr std::size_t kMaxCarried = 32;

bool fourPrintable(std::string_view s) {
  if (s.size() != 4) return false;
  // Works whether char is signed or not: a byte above 0x7F is either negative and so below 0x20,
  // or above 0x7E.
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::optional<SMCLock> readLock(Context& ctx, const Node& j, const Path& path) {
  if (!expectKeys(ctx, j, path, {"needs", "attempts", "delay"})) return std::nullopt;
  SMCLock lock;
  const auto needs = optionalText(ctx, j, "needs", path);
  const auto attempts = optionalInteger(ctx, j, "attempts", path, 0, 1000);
  const auto delay = optionalNumber(ctx, j, "delay", path, 0, 3600);
  if (!ctx.error.empty()) return std::nullopt;
  if (needs && !fourPrintable(*needs)) {
    ctx.fail(member(path, "needs"), "expected a key name of four characters");
    return std::nullopt;
  }
  // A lock object may be empty: attempts and delay are then 0 and no key is named, so buildSmc
  // skips its check of needs.
  lock.needs = needs.value_or("");
  lock.attempts = static_cast<int>(attempts.value_or(0));
  lock.delay = delay.value_or(0);
  return lock;
}

// The content comes from one of three sources: a number encoded for the type, hex digits, or a
// size alone. Each branch sets key.size, and a key that fails a check is dropped as a whole.
std::optional<SMCKey> readKey(Context& ctx, const Node& j, const Path& path) {
  if (!expectKeys(ctx, j, path, {"type", "value", "hex", "size", "writable", "refuses", "lock"})) return std::nullopt;
  const auto type = requiredText(ctx, j, "type", path);
  const auto size = optionalInteger(ctx, j, "size", path, 0, 255);
  const auto writable = optionalBool(ctx, j, "writable", path);
  if (!ctx.error.empty()) return std::nullopt;
  if (!fourPrintable(*type)) {
    ctx.fail(member(path, "type"), "expected four characters (pad with spaces, as in \"ui8 \")");
    return std::nullopt;
  }

  SMCKey key;
  key.type = smcCode(*type);
  key.writable = writable.value_or(false);
  const bool hasValue = j.contains("value"), hasHex = j.contains("hex");
  if (hasValue && hasHex) {
    ctx.fail(path, "give either \"value\" or \"hex\", not both");
    return std::nullopt;
  }
  if (hasValue) {
    // A wide first bound; the type's real range is enforced by smcEncodeValue below.
    const auto v = requiredNumber(ctx, j, "value", path, -1e300, 1e300);
    if (!v) return std::nullopt;
    if (!smcNumericType(key.type)) {
      ctx.fail(member(path, "value"), "type \"" + *type + "\" has no numeric form here; give \"hex\"");
      return std::nullopt;
    }
    // Gives 2.5 for an integer type its own message, since trunc(2.5) is 2 and differs.
    if (smcIntegerType(key.type) && std::trunc(*v) != *v) {
      ctx.fail(member(path, "value"), "type \"" + *type + "\" holds whole numbers only");
      return std::nullopt;
    }
    auto bytes = smcEncodeValue(key.type, *v);
    if (!bytes) {
      ctx.fail(member(path, "value"), "out of range for type \"" + *type + "\"");
      return std::nullopt;
    }
    // Here size can only confirm what the type dictates; the hex form is the one that allows
    // another length.
    if (size && static_cast<std::size_t>(*size) != bytes->size()) {
      ctx.fail(member(path, "size"), "type \"" + *type + "\" takes " + std::to_string(bytes->size()) +
                                   " bytes; give \"hex\" for another size");
      return std::nullopt;
    }
    key.bytes = std::move(*bytes);
    key.size = static_cast<std::uint32_t>(key.bytes.size());
  } else if (hasHex) {
    const auto text = requiredText(ctx, j, "hex", path);
    if (!text) return std::nullopt;
    auto bytes = parseHex(*text);
    if (!bytes) {
      ctx.fail(member(path, "hex"), "expected hexadecimal digit pairs");
      return std::nullopt;
    }
    // The limit is on the bytes given, not on the declared size, which may be as large as 255.
    if (bytes->size() > kMaxCarried) {
      ctx.fail(member(path, "hex"), "at most 32 bytes (all that one exchange carries)");
      return std::nullopt;
    }
    // size may exceed the bytes: hex 0A0B with size 4 gives two bytes and a key size of 4, and
    // without size the key size is 2. A size of 1 is refused.
    if (size && static_cast<std::size_t>(*size) < bytes->size()) {
      ctx.fail(member(path, "size"), "smaller than the bytes given");
      return std::nullopt;
    }
    key.size = static_cast<std::uint32_t>(size.value_or(static_cast<std::int64_t>(bytes->size())));
    key.bytes = std::move(*bytes);
  } else {
    // Tests whether size was given, not its value, so an explicit 0 is accepted.
    if (!size) {
      ctx.fail(path, "needs \"value\", \"hex\" or \"size\"");
      return std::nullopt;
    }
    key.size = static_cast<std::uint32_t>(*size);  // all zero bytes
  }

  if (const auto refuses = optionalText(ctx, j, "refuses", path)) {
    if (!key.writable) {
      ctx.fail(member(path, "refuses"), "only a writable key can refuse some writes");
      return std::nullopt;
    }
    if (*refuses == "zero") {
      key.refuses = SMCRefusal::zero;
    } else if (*refuses == "non-zero") {
      key.refuses = SMCRefusal::nonZero;
    } else {
      ctx.fail(member(path, "refuses"), "expected \"zero\" or \"non-zero\"");
      return std::nullopt;
    }
  } else if (!ctx.error.empty()) {
    return std::nullopt;
  }

  if (const auto it = j.find("lock"); it != j.end()) {
    if (!key.writable) {
      ctx.fail(member(path, "lock"), "only a writable key can be locked");
      return std::nullopt;
    }
    key.lock = readLock(ctx, *it, member(path, "lock"));
    if (!key.lock) return std::nullopt;
  }
  return key;
}

bool readFans(Context& ctx, const Node& j, const Path& path, VirtualSMCSetup& setup) {
  if (!expectArray(ctx, j, path)) return false;
  // Fan keys carry the index as one digit.
  if (j.size() > 10) return ctx.fail(path, "at most 10 fans");
  for (std::size_t i = 0; i < j.size(); ++i) {
    const Path at = element(path, i);
    if (!expectKeys(ctx, j[i], at, {"autoRpm", "rampRpmPerSec", "followsTarget"})) return false;
    const auto autoRpm = requiredNumber(ctx, j[i], "autoRpm", at, 0, 100000);
    const auto ramp = optionalNumber(ctx, j[i], "rampRpmPerSec", at, 1, 100000);
    const auto follows = optionalBool(ctx, j[i], "followsTarget", at);
    if (!ctx.error.empty()) return false;

    const std::string n = std::to_string(i);
    // Depends on the keys being read already. Fan 0 needs F0Ac and fan 1 needs F1Ac; the key must
    // exist and be numeric.
    const auto actual = setup.keys.find("F" + n + "Ac");
    if (actual == setup.keys.end() || !smcNumericType(actual->second.type))
      return ctx.fail(at, "needs a key \"F" + n + "Ac\" of a numeric type");
    // These keys are optional, but one that is present must be numeric. The error points at the
    // key under smc.keys, not at the fan.
    for (const char* suffix : {"Tg", "md", "Md", "Mn", "Mx"}) {
      const std::string name = "F" + n + suffix;
      const auto it = setup.keys.find(name);
      if (it != setup.keys.end() && !smcNumericType(it->second.type)) {
        const Path smc = "smc";
        const Path keys = member(smc, "keys");
        return ctx.fail(member(keys, name), "a fan key needs a numeric type");
      }
    }
    // Without the optional fields a fan ramps at 600 rpm per second and follows its target.
    setup.fans.push_back(SMCFan{*autoRpm, ramp.value_or(600), follows.value_or(true)});
  }
  return true;
}

}  // namespace

bool buildSmc(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "smc";
  if (!expectKeys(ctx, section, path, {"services", "keys", "fans", "exchangeDelay"})) return false;

  VirtualSMCSetup setup;
  const auto delay = optionalNumber(ctx, section, "exchangeDelay", path, 0, 1);
  if (!ctx.error.empty()) return false;
  setup.exchangeDelay = delay.value_or(0);
  if (const auto it = section.find("services"); it != section.end()) {
    const Path services = member(path, "services");
    if (!expectArray(ctx, *it, services)) return false;
    // A given list replaces whatever services the setup starts with, so an empty array leaves
    // none.
    setup.services.clear();
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& name = (*it)[i];
      if (!name.isString() || name.get<std::string>().empty())
        return ctx.fail(element(services, i), "expected a service class name");
      setup.services.push_back(name.get<std::string>());
    }
  }

  if (const auto it = section.find("keys"); it != section.end()) {
    const Path keys = member(path, "keys");
    if (!expectObject(ctx, *it, keys)) return false;
    for (const auto& item : it->items()) {
      const Path at = member(keys, item.key());
      if (!fourPrintable(item.key())) return ctx.fail(at, "a key name has four printable characters");
      auto key = readKey(ctx, item.value(), at);
      if (!key) return false;
      setup.keys.emplace(item.key(), std::move(*key));
    }
    // A second pass, because a lock may name a key that comes later in the description.
    for (const auto& [name, key] : setup.keys) {
      if (key.lock && !key.lock->needs.empty() && !setup.keys.contains(key.lock->needs)) {
        const Path at = member(keys, name);
        const Path lock = member(at, "lock");
        return ctx.fail(member(lock, "needs"), "no key \"" + key.lock->needs + "\"");
      }
    }
  }

  if (const auto it = section.find("fans"); it != section.end()) {
    // Must stay after the keys block: run earlier, each fan would fail for lack of its Ac key.
    if (!readFans(ctx, *it, member(path, "fans"), setup)) return false;
  }

  out.smc = std::make_shared<VirtualSMC>(ctx.time.clock, std::move(setup));
  return true;
}

}  // namespace pendra::platform::sim
