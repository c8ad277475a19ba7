#pragma once
// One builder per source of the simulated machine. Each reads its own
// section of the description (null when the section is missing, which leaves
// the source "not available"), installs its source in the platform, and
// returns false after recording the first problem in ctx.

#include "platform/platform.h"
#include "platform/sim/fields.h"

namespace pendra::platform::sim {

bool buildSysctl(Context& ctx, const Node& section, Platform& out);
bool buildProcessInfo(Context& ctx, const Node& section, Platform& out);
bool buildHostStats(Context& ctx, const Node& section, Platform& out);
bool buildRegistry(Context& ctx, const Node& section, Platform& out);
bool buildSmc(Context& ctx, const Node& section, Platform& out);
bool buildHid(Context& ctx, const Node& section, Platform& out);
bool buildThermal(Context& ctx, const Node& section, Platform& out);
bool buildInterfaces(Context& ctx, const Node& section, Platform& out);
bool buildNetworkStore(Context& ctx, const Node& section, Platform& out);
bool buildWifi(Context& ctx, const Node& section, Platform& out);
bool buildVolumes(Context& ctx, const Node& section, Platform& out);
bool buildPowerSources(Context& ctx, const Node& section, Platform& out);
bool buildProcesses(Context& ctx, const Node& section, Platform& out);
bool buildReportLibrary(Context& ctx, const Node& section, Platform& out);

}  // namespace pendra::platform::sim
