/*
 * Packs up to four characters of a key into a 32-bit code, and opens the first of two named SMC
 * services that yields a nonzero connection.
 */
#include "hw/smc.h"

namespace pendra::hw {

std::uint32_t fourCC(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    code = (code << 8) | c;
  }
  return code;
}

std::optional<Connection> smcOpen(platform::SmcTransport& smc) {
  for (const char* name : {"AppleSMC", "AppleSMCKeysEndpoint"}) {
    if (auto conn = smc.openService(name); conn && *conn != 0) return conn;
  }
  return std::nullopt;
}

}  // namespace pendra::hw
