#include "collector/metrics_writer.h"

namespace pendra::collector {

Family::Family(std::string_view familyName, Kind k, std::string_view unit, std::string_view help)
    : name(familyName), kind(k) {
  const std::string suffix = kind == Kind::Counter ? "_total" : kind == Kind::Info ? "_info" : "";
  sample = name + suffix;
  const std::string type = kind == Kind::Counter ? "counter" : kind == Kind::Gauge ? "gauge" : "info";
  openHeader = "# TYPE " + name + " " + type + "\n";
  if (!unit.empty()) openHeader += "# UNIT " + name + " " + std::string(unit) + "\n";
  openHeader += "# HELP " + name + " " + std::string(help) + "\n";
  // The text format names the family as its samples are named and knows
  // no info type: an info family is a gauge of 1.
  textHeader = "# HELP " + sample + " " + std::string(help) + "\n# TYPE " + sample +
               (kind == Kind::Counter ? " counter\n" : " gauge\n");
}

}  // namespace pendra::collector
