/*
 * Computes the temperature of one heated body in closed form and wires that model into the
 * simulated machine. The numeric functions keep no state between calls; advanceThermal builds on
 * heatAt and conductanceAt. buildThermal checks the whole section, gives the SMC the setup and the
 * keys that show the temperature, and lets the named HID sensors ask the SMC for it. The SMC must
 * be installed beforehand, and so must the HID source if sensors are named.
 */
#include "platform/sim/thermal.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/sim/hid.h"
#include "platform/sim/sources.h"
#include "platform/sim/virtualsmc.h"

namespace pendra::platform::sim {

// The last step not later than t counts: with 10 W at 0 and 30 W at 60, t = 60 gives 30. Before
// the first step, or with no steps, the heat is 0. Stopping early relies on the steps being in
// order of time.
double heatAt(const ThermalSetup& setup, double t) {
  double watts = 0;
  for (const HeatStep& s : setup.heat) {
    if (s.at > t) break;
    watts = s.watts;
  }
  return watts;
}

// A negative speed counts as 0. With 0.5 W/K at rest and 0.5 more per 1000 rpm, 3000 rpm gives 2
// W/K.
double conductanceAt(const ThermalSetup& setup, double fanRpm) {
  return setup.conductance + setup.fanConductance * std::max(0.0, fanRpm) / 1000.0;
}

// An ambient of 24 degrees, 20 W and 2 W/K settle at 24 + 20 / 2 = 34.
double settledCelsius(const ThermalSetup& setup, double watts, double fanRpm) {
  return setup.ambient + watts / conductanceAt(setup, fanRpm);
}

// Within a piece the gap to the settled temperature shrinks exponentially. With mass 60, 2 W/K and
// a settled 34, 30 seconds take 24 to 34 - 10 * exp(-1), about 30.3. When `from` is not before
// `to`, celsius comes back unchanged.
double advanceThermal(const ThermalSetup& setup, double celsius, double from, double to, double fanRpm) {
  const double g = conductanceAt(setup, fanRpm);
  double t = from;
  while (t < to) {
    // The piece ends at the next step of the schedule, or at `to`.
    double end = to;
    for (const HeatStep& s : setup.heat) {
      // Strictly later, so that each piece has a length above 0 and the loop moves on; the heat is
      // constant within the piece.
      if (s.at > t) {
        end = std::min(end, s.at);
        break;
      }
    }
    const double settled = setup.ambient + heatAt(setup, t) / g;
    celsius = settled + (celsius - settled) * std::exp(-g * (end - t) / setup.mass);
    t = end;
  }
  return celsius;
}

// The description's "thermal" section: the model goes into the SMC, which
// already moves the fans, so that every process sharing its state sees one
// machine's heat; the HID sensors it names read it from there.
bool buildThermal(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "thermal";
  if (!expectKeys(ctx, section, path,
                  {"ambient", "start", "mass", "conductance", "fanConductance", "heat", "keys", "sensors"}))
    return false;
  auto smc = std::dynamic_pointer_cast<VirtualSMC>(out.smc);
  if (!smc) return ctx.fail(path, "needs the smc section (the fans that cool it)");

  ThermalSetup setup;
  const auto ambient = requiredNumber(ctx, section, "ambient", path, -50, 100);
  const auto start = optionalNumber(ctx, section, "start", path, -50, 200);
  const auto mass = requiredNumber(ctx, section, "mass", path, 0.001, 1e6);
  const auto conductance = requiredNumber(ctx, section, "conductance", path, 0.001, 1e4);
  const auto fanConductance = optionalNumber(ctx, section, "fanConductance", path, 0, 1e4);
  if (!ctx.error.empty()) return false;
  setup.ambient = *ambient;
  setup.start = start.value_or(*ambient);
  setup.mass = *mass;
  setup.conductance = *conductance;
  // Left out, the fans do not cool at all; the struct's own default of 0.5 does not apply.
  setup.fanConductance = fanConductance.value_or(0);

  if (const auto it = section.find("heat"); it != section.end()) {
    const Path steps = member(path, "heat");
    if (!expectArray(ctx, *it, steps)) return false;
    if (it->size() > 1000) return ctx.fail(steps, "more than 1000 steps");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& j = (*it)[i];
      const Path at = element(steps, i);
      if (!expectKeys(ctx, j, at, {"at", "watts"})) return false;
      const auto when = requiredNumber(ctx, j, "at", at, 0, 1e9);
      const auto watts = requiredNumber(ctx, j, "watts", at, 0, 10000);
      if (!ctx.error.empty()) return false;
      // heatAt and advanceThermal stop at the first later step, so the times must rise; an equal
      // time is refused too.
      if (!setup.heat.empty() && *when <= setup.heat.back().at)
        return ctx.fail(member(at, "at"), "expected a later time than the step before");
      setup.heat.push_back(HeatStep{*when, *watts});
    }
  }

  std::vector<std::string> keys;
  if (const auto it = section.find("keys"); it != section.end()) {
    const Path names = member(path, "keys");
    if (!expectArray(ctx, *it, names)) return false;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& name = (*it)[i];
      const Path at = element(names, i);
      if (!name.isString()) return ctx.fail(at, "expected the name of a key of the smc section");
      if (!smc->value(name.get<std::string>())) return ctx.fail(at, "no key \"" + name.get<std::string>() + "\"");
      keys.push_back(name.get<std::string>());
    }
  }

  std::set<std::string> sensors;
  if (const auto it = section.find("sensors"); it != section.end()) {
    const Path products = member(path, "sensors");
    if (!expectArray(ctx, *it, products)) return false;
    auto hid = std::dynamic_pointer_cast<SimHID>(out.hid);
    if (!hid && !it->empty()) return ctx.fail(products, "needs the hid section (the sensors it drives)");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& name = (*it)[i];
      const Path at = element(products, i);
      if (!name.isString() || name.get<std::string>().empty())
        return ctx.fail(at, "expected the product name of a sensor");
      if (!hid->hasProduct(name.get<std::string>()))
        return ctx.fail(at, "no sensor of the hid section has the product \"" + name.get<std::string>() + "\"");
      sensors.insert(name.get<std::string>());
    }
    if (!sensors.empty()) {
      // The sensors' callback holds the SMC weakly, so it does not keep it alive; once the SMC is
      // gone it gives no reading.
      std::weak_ptr<VirtualSMC> weak = smc;
      hid->driveFrom(std::move(sensors), [weak]() -> std::optional<double> {
        const auto s = weak.lock();
        return s ? s->bodyCelsius() : std::nullopt;
      });
    }
  }

  // Comes last, when every check has passed, so a bad section never leaves a model in the SMC.
  smc->setThermal(std::move(setup), keys);
  return true;
}

}  // namespace pendra::platform::sim
