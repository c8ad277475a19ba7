#pragma once
// One updater per process, whatever number of copies of the add-on a host
// loads (two versions installed, one a nested dependency, say): each copy
// exports whether it started the process's updater, and a copy asks the
// others before it starts one.

#include <optional>
#include <string>

namespace pendra::bridge {

// Where another loaded copy that runs the process's updater is, or none.
// `setOwner` marks this copy as running it (or no longer).
std::optional<std::string> otherOwner();
void setOwner(bool owns);

}  // namespace pendra::bridge

// Exported by every copy: its own image's path while it runs the process's
// updater, otherwise null.
extern "C" __attribute__((visibility("default"))) const char* pendra_bridge_updater_owner();
