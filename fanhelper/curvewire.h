#pragma once
// The "curve" request's JSON, read strictly into a Curve: a curve the host
// got wrong is refused with the reason, never guessed at.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fanhelper/curve.h"

namespace pendra::fanhelper {

struct CurveRead {
  std::optional<Curve> curve;
  std::string reason;  // when refused: the member and what is wrong with it
};

// `request` is the request object (its "cmd" is "curve").
CurveRead readCurve(const nlohmann::json& request);

}  // namespace pendra::fanhelper
