// Format names, content types and the negotiation of an Accept header.

#include <algorithm>
#include <optional>

#include "collector/metrics.h"

namespace pendra::collector {
namespace {

// The decimal number at the start of a weight ("0.5", "1", ".25"): what
// from_chars reads there, which Apple's C++ library does not do for
// floating point. Absent when no digit starts it.
std::optional<double> leadingDecimal(std::string_view s) {
  double v = 0;
  std::size_t i = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) v = v * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true, scale /= 10) v += (s[i] - '0') * scale;
  }
  return digits ? std::optional(v) : std::nullopt;
}

// Media types and their parameter names are case-insensitive (RFC 9110).
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<Format> formatNamed(std::string_view name) {
  if (name == "json") return Format::Json;
  if (name == "prometheus") return Format::Prometheus;
  if (name == "openmetrics") return Format::OpenMetrics;
  return std::nullopt;
}

std::string_view contentType(Format f) {
  switch (f) {
    case Format::OpenMetrics: return "application/openmetrics-text; version=1.0.0; charset=utf-8";
    case Format::Prometheus: return "text/plain; version=0.0.4; charset=utf-8";
    case Format::Json: break;
  }
  return "application/json";
}

Format negotiate(std::string_view accept) {
  // Media ranges separated by commas, each with parameters after
  // semicolons; only the OpenMetrics type and the weight matter here.
  double openWeight = -1;
  double textWeight = -1;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    const std::size_t semi = range.find(';');
    const std::string_view type = trim(range.substr(0, semi));
    double weight = 1;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : range.substr(semi + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const auto q = leadingDecimal(param.substr(2));
        weight = q && *q <= 1 ? *q : 0;
      }
    }
    if (sameText(type, "application/openmetrics-text")) openWeight = std::max(openWeight, weight);
    if (sameText(type, "text/plain") || sameText(type, "text/*") || type == "*/*")
      textWeight = std::max(textWeight, weight);
  }
  return openWeight > 0 && openWeight >= textWeight ? Format::OpenMetrics : Format::Prometheus;
}

}  // namespace pendra::collector
