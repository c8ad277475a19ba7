#pragma once
// An exposition as Prometheus's own Python client library reads it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace pendra::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The system's Python, which has Debian's package, before any other on the path.
inline std::optional<std::string> pythonWithParser() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(python) + " -c 'import prometheus_client' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return python;
  }
  return std::nullopt;
}

// Every sample of `text` as {"name", "labels", "value"}, read in the text
// format or as OpenMetrics; a failure to parse fails the test.
inline nlohmann::json parsedExposition(const std::string& python, std::string_view text, bool openMetrics,
                                       const std::filesystem::path& folder) {
  const auto file = folder / "exposition.txt";
  const auto parsed = folder / "parsed.json";
  { std::ofstream(file, std::ios::binary) << text; }
  const std::string cmd = python + " " PENDRA_SOURCE_DIR "/tests/collector/parse_exposition.py " +
                          (openMetrics ? "openmetrics " : "prometheus ") + file.string() + " > " + parsed.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
  return nlohmann::json::parse(readFile(parsed), nullptr, false);
}

}  // namespace pendra::testing
