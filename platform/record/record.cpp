/*
 * Builds a recording platform from a machine's and turns what was asked of it into one JSON
 * document. The constructor lets each record function replace a source in the copied platform and
 * keeps the section it returns; describe() later runs those sections in order. Callers ask through
 * the recorded platform in between, since sections write only answers already gathered.
 */
#include "platform/record/record.h"

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {

ojson valueJson(const Value& v) {
  if (const auto* i = v.asSigned()) return *i;
  // Tagged so that it stays distinct from a signed integer: an unsigned 7 becomes {"$uint": 7}, a
  // signed one plain 7.
  if (const auto* u = v.asUnsigned()) return ojson{{"$uint", *u}};
  // Written with a fraction or an exponent, so it reads back as floating point.
  if (const auto* d = v.asDouble()) return *d;
  if (const auto* b = v.asBool()) return *b;
  if (const auto* t = v.asText()) return toValidUtf8(*t);
  if (const auto* b = v.asBytes()) return ojson{{"$data", hexText(*b)}};
  if (const auto* l = v.asList()) {
    ojson out = ojson::array();
    for (const Value& e : *l) out.push_back(valueJson(e));
    return out;
  }
  ojson out = ojson::object();
  for (const auto& [key, member] : v.asDict()->entries) out[toValidUtf8(key)] = valueJson(member);
  return out;
}

Recording::Recording(const Platform& machine, const RecordOptions& options) : recorded_(machine) {
  // One redactor serves the sections, so a value of one kind gets the same placeholder wherever it
  // turns up. It must exist before the first section is made.
  redactor_ = std::make_shared<Redactor>(!options.keepIdentity, options.identifying);
  // In the order the description lists its sections.
  sections_.push_back(recordSysctl(recorded_, redactor_));
  sections_.push_back(recordProcessInfo(recorded_, redactor_));
  sections_.push_back(recordHostStats(recorded_, redactor_));
  sections_.push_back(recordRegistry(recorded_, redactor_));
  sections_.push_back(recordInterfaces(recorded_, redactor_));
  sections_.push_back(recordNetworkStore(recorded_, redactor_));
  sections_.push_back(recordWifi(recorded_, redactor_));
  sections_.push_back(recordVolumes(recorded_, redactor_));
  sections_.push_back(recordSmc(recorded_, redactor_));
  sections_.push_back(recordHid(recorded_, redactor_));
  sections_.push_back(recordPowerSources(recorded_, redactor_));
}

// Defined here because the header only declares Section, and destroying the vector needs the
// complete type.
Recording::~Recording() = default;

Described Recording::describe(const DescribeOptions& options) const {
  ojson doc = ojson::object();
  if (!options.note.empty()) doc["description"] = toValidUtf8(options.note);
  for (const Section& s : sections_) {
    ojson section;
    std::string error;
    // The first section that fails ends the whole description: the error is returned and no
    // partial text.
    if (!s.write(options, section, error)) return {std::nullopt, oneLine(error)};
    // A section still null had nothing to record and gets no key.
    if (!section.is_null()) doc[s.name] = std::move(section);
  }
  // Every text is valid UTF-8 by now, so the library never throws here.
  return {doc.dump(2) + "\n", {}};
}

}  // namespace pendra::platform::record
