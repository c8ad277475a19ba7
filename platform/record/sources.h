#pragma once
// One recording source per source of the platform. Each factory wraps the
// platform's source in place with one that keeps every answer, and returns
// the section of the description that those answers make.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/record/record.h"
#include "platform/record/redact.h"

namespace pendra::platform::record {

using ojson = nlohmann::ordered_json;

struct Section {
  const char* name;
  // Fills `out` with the section, or leaves it null for a source that the
  // description leaves out; false, with `error` one line, for an answer no
  // description can hold.
  std::function<bool(const DescribeOptions&, ojson& out, std::string& error)> write;
};

Section recordSysctl(Platform& p, std::shared_ptr<Redactor> r);
Section recordProcessInfo(Platform& p, std::shared_ptr<Redactor> r);
Section recordHostStats(Platform& p, std::shared_ptr<Redactor> r);
Section recordRegistry(Platform& p, std::shared_ptr<Redactor> r);
Section recordInterfaces(Platform& p, std::shared_ptr<Redactor> r);
Section recordNetworkStore(Platform& p, std::shared_ptr<Redactor> r);
Section recordWifi(Platform& p, std::shared_ptr<Redactor> r);
Section recordVolumes(Platform& p, std::shared_ptr<Redactor> r);
Section recordSmc(Platform& p, std::shared_ptr<Redactor> r);
Section recordHid(Platform& p, std::shared_ptr<Redactor> r);
Section recordPowerSources(Platform& p, std::shared_ptr<Redactor> r);

// A property value in the description's form: plain JSON for its natural
// kind, a one-member "$" object for another ({"$uint": n}, {"$data": hex}).
ojson valueJson(const Value& v);

}  // namespace pendra::platform::record
