#include "collector/metrics_writer.h"

namespace pendra::collector {

FamilyText Family::make() const {
  FamilyText t;
  const std::string name(name_);
  const std::string suffix = kind_ == Kind::Counter ? "_total" : kind_ == Kind::Info ? "_info" : "";
  t.sample = name + suffix;
  const std::string type = kind_ == Kind::Counter ? "counter" : kind_ == Kind::Gauge ? "gauge" : "info";
  t.openHeader = "# TYPE " + name + " " + type + "\n";
  if (!unit_.empty()) t.openHeader += "# UNIT " + name + " " + std::string(unit_) + "\n";
  t.openHeader += "# HELP " + name + " " + std::string(help_) + "\n";
  // The text format names the family as its samples are named and knows
  // no info type: an info family is a gauge of 1.
  t.textHeader = "# HELP " + t.sample + " " + std::string(help_) + "\n# TYPE " + t.sample +
                 (kind_ == Kind::Counter ? " counter\n" : " gauge\n");
  return t;
}

}  // namespace pendra::collector
