#pragma once
// SMC client: key packing, the parameter block and the three requests.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/smc.h"

namespace pendra::hw {

using Connection = std::uint32_t;

// Four characters, first in the most significant byte, padded with spaces.
std::uint32_t fourCC(std::string_view text);

// The SMC user client, or absent when no SMC service can be opened.
// The caller owns the connection and closes it through the transport.
std::optional<Connection> smcOpen(platform::SmcTransport& smc);

}  // namespace pendra::hw
