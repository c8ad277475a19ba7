#pragma once
#include <functional>
#include <string_view>

namespace pendra::bridge {

// Where diagnostic lines go; tests hand in their own.
using LogSink = std::function<void(std::string_view line)>;

// The application log: standard error, and the system log where one runs.
// Each line is written whole, in one write.
void applicationLog(std::string_view line);

}  // namespace pendra::bridge
