/*
 * Puts a series of questions to a machine's platform sources and turns the answers into findings:
 * the assumption, a verdict and what was seen. selfCheck runs the helpers in a fixed order, from
 * the HID sensors through the energy-report library, the SMC and the battery to the process usage
 * record. A helper whose first step fails returns early with that failure as its finding, since
 * the later questions build on it. Clients, connections and report references obtained along the
 * way are given back within the helper that got them. findingLine then flattens a finding into
 * text.
 */
#include "selfcheck/checks.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcfans.h"
#include "hw/smcclient.h"
#include "platform/darwin/battery.h"

namespace pendra::selfcheck {
namespace {

using platform::Dict;
using platform::Value;

// An empty list reads as "none", so a finding still says something where nothing was collected.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out.empty() ? "none" : out;
}

// Rounds to one decimal, so 41.26 reads "41.3"; snprintf cuts an extremely large value to fit the
// buffer.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// Looks the names up without calling the functions. The texts say "six" outright, so they must
// change together with kHidFunctions.
Finding hidFunctions(platform::HIDEvents& hid) {
  std::vector<std::string> missing;
  for (const char* name : platform::kHidFunctions)
    if (!hid.hasFunction(name)) missing.emplace_back(name);
  return {"the six HID event-system functions resolve by name",
          missing.empty() ? Verdict::bornOut : Verdict::notBornOut,
          missing.empty() ? "all six found" : "missing: " + joined(missing)};
}

Finding hidReadings(platform::HIDEvents& hid) {
  Finding f{"the HID temperature sensors read inside the collector's window (" + number(hw::kHidMinCelsius) + " to " +
                number(hw::kHidMaxCelsius) + " degrees)",
            Verdict::notBornOut, ""};
  const auto client = hid.createClient();
  if (!client) {
    f.seen = "no event-system client";
    return f;
  }
  // The filter goes onto the client before the services are copied, because the copy below is
  // meant to hold temperature sensors alone.
  Dict matching;
  matching.set(platform::hidmatch::kPrimaryUsagePage, platform::hidmatch::kVendorUsagePage);
  matching.set(platform::hidmatch::kPrimaryUsage, platform::hidmatch::kTemperatureUsage);
  hid.setMatching(*client, matching);
  int withReading = 0, inside = 0;
  std::optional<double> low, high;
  std::vector<std::string> outside;
  if (const auto services = hid.copyServices(*client)) {
    for (const auto& service : *services) {
      // A service without a reading is passed over and enters none of the counts.
      if (!service || !service->temperature) continue;
      const double t = *service->temperature;
      ++withReading;
      // The first reading seeds both ends through value_or; from then on low and high are both
      // set, which is why testing low is enough further down.
      low = std::min(low.value_or(t), t);
      high = std::max(high.value_or(t), t);
      // Both limits are exclusive: a reading exactly at either one counts as outside.
      if (t > hw::kHidMinCelsius && t < hw::kHidMaxCelsius) {
        ++inside;
      } else if (outside.size() < 4) {
        // At most four outside sensors are named, to keep the line short, though withReading
        // counts the rest too. A product that is missing or isn't text gives "(unnamed)".
        const std::string* name = service->product ? service->product->asText() : nullptr;
        outside.push_back((name != nullptr ? *name : std::string("(unnamed)")) + " " + number(t));
      }
    }
  }
  // Reached whether or not the services could be copied, so the client is released in both cases.
  hid.releaseClient(*client);
  // One sensor inside the window is enough; sensors outside it are reported but don't turn the
  // verdict.
  f.verdict = inside > 0 ? Verdict::bornOut : Verdict::notBornOut;
  f.seen = std::to_string(withReading) + " sensors with a reading, " + std::to_string(inside) + " inside";
  if (low) f.seen += ", from " + number(*low) + " to " + number(*high);
  if (!outside.empty()) f.seen += "; outside: " + joined(outside);
  return f;
}

std::vector<Finding> reportLibrary(platform::ReportLibraries& libraries) {
  std::vector<Finding> out;
  const auto opened = libraries.open(platform::kReportLibraryPath);
  Finding open{std::string("the energy-report library opens at ") + platform::kReportLibraryPath +
                   " and has its eight functions",
               Verdict::notBornOut, ""};
  if (!opened.library) {
    open.seen = opened.error;
    out.push_back(open);
    return out;
  }
  // A reference into opened, which therefore has to stay alive until the last call on lib.
  auto& lib = *opened.library;
  std::vector<std::string> missing;
  for (const char* name : platform::kReportFunctions)
    if (!lib.hasFunction(name)) missing.emplace_back(name);
  open.verdict = missing.empty() ? Verdict::bornOut : Verdict::notBornOut;
  open.seen = missing.empty() ? "opened, all eight found" : "opened; missing: " + joined(missing);
  out.push_back(open);
  // The steps below call these functions, so with one missing the group question is not asked and
  // a single finding is returned.
  if (!missing.empty()) return out;

  Finding group{std::string("its group \"") + platform::reportgroup::kEnergyModel + "\" (else \"" +
                    platform::reportgroup::kEnergyModelShort + "\") has the \"" + platform::reportgroup::kCpuEnergy +
                    "\" and \"" + platform::reportgroup::kGpuEnergy + "\" channels",
                Verdict::notBornOut, ""};
  std::string groupName = platform::reportgroup::kEnergyModel;
  // A reference of 0 means nothing was obtained. groupName follows the attempt, so the finding
  // names the group that actually answered.
  platform::ReportRef channels = lib.copyChannelsInGroup(groupName);
  if (channels == 0) {
    groupName = platform::reportgroup::kEnergyModelShort;
    channels = lib.copyChannelsInGroup(groupName);
  }
  if (channels == 0) {
    group.seen = "neither group has channels";
    out.push_back(group);
    return out;
  }
  platform::ReportRef subscribed = 0;
  // subscribed is an output here and an input to createSamples, so the subscription must come
  // first.
  const platform::ReportRef subscription = lib.createSubscription(channels, subscribed);
  // Without a subscription no sample is taken; names then stays empty and the finding reads "0
  // channels: none" with a negative verdict.
  const platform::ReportRef sample = subscription == 0 ? 0 : lib.createSamples(subscription, subscribed);
  std::vector<std::string> names;
  if (sample != 0) {
    // Names and units are copied into strings during the walk, so they outlast the release of the
    // sample. A channel without a name is left out.
    lib.iterate(sample, [&](platform::ReportRef channel) {
      const char* name = lib.channelName(channel);
      const char* unit = lib.unitLabel(channel);
      if (name != nullptr) names.push_back(std::string(name) + (unit != nullptr ? std::string(" (") + unit + ")" : ""));
      return 0;
    });
  }
  // Compares the beginning only, because an entry may carry its unit, as in "NAME (mJ)". A longer
  // channel name with the same beginning matches as well.
  const auto has = [&](const char* want) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(want, 0) == 0; });
  };
  group.verdict = has(platform::reportgroup::kCpuEnergy) && has(platform::reportgroup::kGpuEnergy)
                      ? Verdict::bornOut
                      : Verdict::notBornOut;
  group.seen = "group \"" + groupName + "\": " + std::to_string(names.size()) + " channels: " + joined(names);
  // Goes backwards from the sample to the channels it was built on, skipping references that were
  // never obtained.
  for (platform::ReportRef r : {sample, subscription, subscribed, channels})
    if (r != 0) lib.release(r);
  out.push_back(group);
  return out;
}

std::vector<Finding> smc(platform::SMCTransport& transport) {
  std::vector<Finding> out;
  Finding read{"the SMC answers selector 2 with 80-byte blocks and knows the fan keys", Verdict::notBornOut, ""};
  const auto conn = hw::smcOpen(transport);
  if (!conn) {
    // Nothing has been opened at this point, so there is no connection to close.
    read.seen = "no SMC service opens (AppleSMC, AppleSMCKeysEndpoint)";
    out.push_back(read);
    return out;
  }
  // "#KEY" (how many keys) is on every SMC reported; "FNum" on every one
  // that reports fans, fanless ones with 0.
  const auto keys = hw::smcRead(transport, *conn, "#KEY");
  const auto fans = hw::smcNumber(transport, *conn, platform::smckey::kFanCount);
  // The verdict hangs on the fan count alone; "#KEY" is reported as extra evidence. A fanless
  // machine answering 0 still counts as borne out, since the value is present.
  read.verdict = fans ? Verdict::bornOut : Verdict::notBornOut;
  read.seen = std::string("#KEY ") + (keys ? "read" : "unreadable") + ", FNum " +
              (fans ? number(*fans) : std::string("absent"));
  out.push_back(read);

  // What the result byte says: a known key's information, and one no SMC has.
  Finding result{"the SMC's result byte is 0 for a key it knows (FNum) and 0x84 for one it does not",
                 Verdict::cannotTell, ""};
  // Zeroed first, then used for both questions with only the key changed, so a difference in the
  // result byte comes down to the key.
  hw::SMCParam ask{};
  ask.data8 = hw::kSmcReadKeyInfo;
  ask.key = hw::fourCC(platform::smckey::kFanCount);
  const auto known = hw::smcCall(transport, *conn, ask);
  ask.key = hw::fourCC("zzz~");
  const auto unknown = hw::smcCall(transport, *conn, ask);
  // Both exchanges must go through before the bytes can be compared; otherwise the verdict stays
  // at "cannot tell".
  if (known && unknown) {
    result.verdict = known->result == platform::kSmcResultOk && unknown->result == platform::kSmcResultKeyNotFound
                         ? Verdict::bornOut
                         : Verdict::notBornOut;
    result.seen = "known key " + hexByte(known->result) + ", unknown key " + hexByte(unknown->result) +
                  " (its size " + std::to_string(unknown->keyInfo.dataSize) + ")";
  } else {
    result.seen = "the exchange itself failed";
  }
  out.push_back(result);

  // Fan control's keys, read only: which mode key each fan has, and "Ftst".
  Finding control{"each fan has a mode key F#md (else F#Md), and \"Ftst\" exists where the fans are locked",
                  Verdict::cannotTell, ""};
  const int n = hw::fanCount(transport, *conn);
  std::vector<std::string> modes;
  // Starts true and stays so with no fans at all, hence the test for n > 0 before the verdict is
  // set.
  bool everyFan = true;
  for (int i = 0; i < n; ++i) {
    std::string found;
    // The current suffix is tried before the old one, and once a key has been read the other is
    // not asked for.
    for (const char* suffix : {platform::smckey::kMode, platform::smckey::kModeOld}) {
      const std::string key = platform::smcFanKey(i, suffix);
      if (found.empty() && hw::smcRead(transport, *conn, key)) {
        // The key is already known to be readable here. If its value can't be taken as a number it
        // shows as "?", and the fan still counts as having a mode key.
        const auto v = hw::smcNumber(transport, *conn, key);
        found = key + "=" + (v ? number(*v) : std::string("?"));
      }
    }
    everyFan = everyFan && !found.empty();
    modes.push_back(found.empty() ? "fan " + std::to_string(i) + " none" : found);
  }
  // Reported without touching the verdict, as its absence alone does not show whether the fans are
  // locked.
  const auto ftst = hw::smcNumber(transport, *conn, platform::smckey::kFanTest);
  if (n > 0) control.verdict = everyFan ? Verdict::bornOut : Verdict::notBornOut;
  control.seen = std::to_string(n) + " fans; " + joined(modes) + "; Ftst " + (ftst ? number(*ftst) : "absent");
  out.push_back(control);
  // Closed after the last question, since the three findings above share this one connection.
  transport.close(*conn);
  return out;
}

Finding battery(platform::Platform& machine) {
  namespace sb = platform::darwin::smartbattery;
  Finding f{"the battery controller gives its capacities in one of four layouts (top-level raw; BatteryData "
            "full-charge or nominal against design; a percentage only; nothing), its MaxCapacity a percentage",
            Verdict::cannotTell, ""};
  const auto entries = machine.registry->matchingServices(platform::registry::kSmartBattery);
  // Only the first matching entry is examined. No list, an empty list and unreadable properties
  // all end up as nullopt and leave the verdict at "cannot tell".
  const auto props = entries && !entries->empty() ? machine.registry->properties(entries->front()) : std::nullopt;
  if (!props) {
    f.seen = "no AppleSmartBattery entry (a desktop has none)";
    return f;
  }
  std::vector<std::string> present;
  for (const char* k : {sb::kRawMaxCapacity, sb::kMaxCapacity, sb::kDesignCapacity, sb::kCycleCount}) {
    const Value* v = props->find(k);
    // A key whose value is not a signed integer is listed by name alone, so its presence still
    // shows.
    if (v != nullptr) present.push_back(std::string(k) + (v->asSigned() ? "=" + std::to_string(*v->asSigned()) : ""));
  }
  const Value* nested = props->find(sb::kBatteryData);
  // A BatteryData value that isn't a dictionary is treated like a missing one.
  if (const Dict* data = nested != nullptr ? nested->asDict() : nullptr) {
    for (const char* k : {sb::kFullChargeCapacity, sb::kNominalChargeCapacity, sb::kRawMaxCapacity,
                          sb::kDesignCapacity, sb::kCycleCount}) {
      const Value* v = data->find(k);
      if (v != nullptr)
        present.push_back(std::string(sb::kBatteryData) + "." + k +
                          (v->asSigned() ? "=" + std::to_string(*v->asSigned()) : ""));
    }
  }
  // Asks the backend's own function, so the verdict tells whether its reading works on these
  // properties. The key list above is evidence for the reader and has no part in it.
  const auto health = platform::darwin::batteryHealth(*props);
  f.verdict = health ? Verdict::bornOut : Verdict::notBornOut;
  f.seen = "keys: " + joined(present) + "; health " + (health ? std::to_string(*health) + "%" : "none");
  return f;
}

Finding usage(platform::Processes& processes, std::int32_t self, const Busy& busy) {
  Finding f{"the usage record of version 6 is accepted and its energy field (nanojoules at offset 336) grows",
            Verdict::notBornOut, ""};
  platform::UsageRecord before{}, after{};
  const int rc = processes.usage(self, before);
  if (rc != 0) {
    f.seen = "no usage record for this process (error " + std::to_string(rc) + ")";
    return f;
  }
  // Has to run between the two reads, as the check compares the counters before and after it. An
  // empty function would throw here.
  busy();
  if (processes.usage(self, after) != 0) {
    f.seen = "the second read failed";
    return f;
  }
  namespace ur = platform::usagerecord;
  const auto grew = [&](std::size_t at) {
    return platform::usageField(after, at) > platform::usageField(before, at);
  };
  // The subtraction is unsigned and would wrap if the counter had gone down, so nj is used only
  // once grew has confirmed a rise: 5000 then 7000 gives 2000.
  const std::uint64_t nj = platform::usageField(after, ur::kEnergyNj) - platform::usageField(before, ur::kEnergyNj);
  if (grew(ur::kEnergyNj)) {
    f.verdict = Verdict::bornOut;
    f.seen = "energy grew by " + std::to_string(nj) + " nJ over the busy spell";
  } else if (grew(ur::kBilledEnergy)) {
    // The verdict stays negative here: growth in the older field explains the failure but doesn't
    // bear out the assumption about version 6.
    f.seen = "only the billed energy (version 4's) grew: the system answers an older version";
  } else {
    f.seen = "neither energy field moved";
  }
  return f;
}

}  // namespace

// The sources are dereferenced without a test, so the platform must come with its HID, report
// library, SMC, registry and process sources set. The order of the calls is the order of the
// printed lines.
std::vector<Finding> selfCheck(platform::Platform& machine, std::int32_t self, const Busy& busy) {
  std::vector<Finding> out;
  out.push_back(hidFunctions(*machine.hid));
  out.push_back(hidReadings(*machine.hid));
  for (auto& f : reportLibrary(*machine.reportLibraries)) out.push_back(std::move(f));
  for (auto& f : smc(*machine.smc)) out.push_back(std::move(f));
  out.push_back(battery(machine));
  out.push_back(usage(*machine.processes, self, busy));
  return out;
}

// Joins the three parts with colons, as in "no: guess: seen"; a verdict that is neither of the
// first two falls through to "cannot tell".
std::string findingLine(const Finding& f) {
  const char* verdict = f.verdict == Verdict::bornOut      ? "yes"
                        : f.verdict == Verdict::notBornOut ? "no"
                                                           : "cannot tell";
  return std::string(verdict) + ": " + f.guess + ": " + f.seen;
}

}  // namespace pendra::selfcheck
