// Malformed sections are refused with one line naming the place.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/sim/machine.h"

namespace pendra::platform::sim {
namespace {

// One row of the table below: a description with a single problem and the message it must produce.
// Keeping one problem per row matters because the loader's error is compared whole, and a second
// problem could be the one reported instead.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  // A complete JSON document that parses, so that the refusal comes from the checks on sections
  // and members and not from the JSON parser.
  const char* text;
  // The message without the leading file name, which the test adds. It consists of the path to the
  // problem, a colon and the reason. Members are joined with dots and array positions are written
  // in brackets from 0, so the second child of the first registry entry is
  // registry[0].children[1].
  const char* error;
};
// GoogleTest finds this function through the namespace of Refusal, so it has to stay beside the
// type. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Adds no state of its own; it ties the parameter type to the test and to the table, which both
// refer to it by name.
class SimRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SimRefusals, OneLineWithThePath) {
  const Refusal& r = GetParam();
  // The clock is required by the call but has no influence here, since nothing is read from a
  // platform afterwards.
  const auto loaded = loadMachineText(r.text, "m.json", std::make_shared<ManualClock>());
  // A refusal must leave no platform behind, even when other parts of the description were valid,
  // as with the first child in ChildBroken.
  EXPECT_FALSE(loaded.platform);
  // The whole text is compared, so any change to a message's wording or path must be made in the
  // table too. For PageSizeZero the full line is "m.json: hostStats.pageSize: out of range".
  EXPECT_EQ(loaded.error, std::string("m.json: ") + r.error);
  // This also guards the table itself: an expected text containing a line break would pass the
  // comparison above and still fail here.
  EXPECT_EQ(loaded.error.find('\n'), std::string::npos);
}

// Rows are grouped by section, and several sit right at the edge of a rule. 4294967296 is 2^32,
// the first value too large for a 32-bit start or byte counter. A count or page size of 0 is
// refused, as is a positive rssi. A $counter is understood as a property's own value but is an
// unknown tag inside a list, and it needs perSecond. Tags appear in the path like members, as in
// properties.x.$uint. Keys are put in as written, so the volume / gives volumes./.total. The
// function at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimRefusals,
    ::testing::Values(
        Refusal{"HostStatsNotObject", R"j({"hostStats": []})j", "hostStats: expected an object"},
        Refusal{"HostStatsUnknown", R"j({"hostStats": {"cpus": []}})j", "hostStats.cpus: unknown member"},
        Refusal{"ProcessorsNotArray", R"j({"hostStats": {"processors": {}}})j",
                "hostStats.processors: expected an array"},
        Refusal{"ProcessorRateMissing", R"j({"hostStats": {"processors": [{"user": 1, "system": 1}]}})j",
                "hostStats.processors[0].idle: missing"},
        Refusal{"ProcessorRateNegative", R"j({"hostStats": {"processors": [{"user": -1, "system": 1, "idle": 1}]}})j",
                "hostStats.processors[0].user: out of range"},
        Refusal{"ProcessorCountZero",
                R"j({"hostStats": {"processors": [{"count": 0, "user": 1, "system": 1, "idle": 1}]}})j",
                "hostStats.processors[0].count: out of range"},
        Refusal{"StartBeyond32Bits",
                R"j({"hostStats": {"processors": [{"user": 1, "system": 1, "idle": 1, "start": {"idle": 4294967296}}]}})j",
                "hostStats.processors[0].start.idle: out of range"},
        Refusal{"StartUnknown",
                R"j({"hostStats": {"processors": [{"user": 1, "system": 1, "idle": 1, "start": {"busy": 1}}]}})j",
                "hostStats.processors[0].start.busy: unknown member"},
        Refusal{"VmIncomplete", R"j({"hostStats": {"vm": {"active": 1, "wired": 1, "compressor": 1}}})j",
                "hostStats.vm.external: missing"},
        Refusal{"VmFraction", R"j({"hostStats": {"vm": {"active": 1.5, "wired": 1, "compressor": 1, "external": 1}}})j",
                "hostStats.vm.active: expected an integer"},
        Refusal{"PageSizeZero", R"j({"hostStats": {"pageSize": 0}})j", "hostStats.pageSize: out of range"},
        Refusal{"LoadTwoNumbers", R"j({"hostStats": {"loadAverage": [1, 2]}})j",
                "hostStats.loadAverage: expected an array of three numbers"},
        Refusal{"LoadText", R"j({"hostStats": {"loadAverage": [1, "2", 3]}})j",
                "hostStats.loadAverage[1]: expected a number from 0 to 1000000"},
        Refusal{"RegistryNotArray", R"j({"registry": {}})j", "registry: expected an array"},
        Refusal{"EntryWithoutClass", R"j({"registry": [{"properties": {}}]})j", "registry[0].class: missing"},
        Refusal{"EntryEmptyClass", R"j({"registry": [{"class": ""}]})j", "registry[0].class: must not be empty"},
        Refusal{"EntryUnknown", R"j({"registry": [{"class": "A", "props": {}}]})j", "registry[0].props: unknown member"},
        Refusal{"ConformsToNotText", R"j({"registry": [{"class": "A", "conformsTo": [1]}]})j",
                "registry[0].conformsTo[0]: expected a string"},
        Refusal{"ChildBroken", R"j({"registry": [{"class": "A", "children": [{"class": "B"}, {"class": 5}]}]})j",
                "registry[0].children[1].class: expected a string"},
        Refusal{"PropertyNull", R"j({"registry": [{"class": "A", "properties": {"S": {"x": null}}}]})j",
                "registry[0].properties.S.x: null is not a value"},
        Refusal{"PropertyBadTag", R"j({"registry": [{"class": "A", "properties": {"x": {"$uint": -1}}}]})j",
                "registry[0].properties.x.$uint: expected a non-negative integer"},
        Refusal{"CounterNoRate", R"j({"registry": [{"class": "A", "properties": {"x": {"$counter": {"start": 1}}}}]})j",
                "registry[0].properties.x.$counter.perSecond: missing"},
        Refusal{"CounterBadKind",
                R"j({"registry": [{"class": "A", "properties": {"x": {"$counter": {"start": 1, "perSecond": 1, "kind": "float"}}}}]})j",
                "registry[0].properties.x.$counter.kind: expected \"uint\", \"int\" or \"double\""},
        Refusal{"CounterInList",
                R"j({"registry": [{"class": "A", "properties": {"x": [{"$counter": {"start": 1, "perSecond": 1}}]}}]})j",
                "registry[0].properties.x[0].$counter: unknown value tag"},
        Refusal{"InterfacesNotArray", R"j({"interfaces": {"en0": {}}})j", "interfaces: expected an array"},
        Refusal{"InterfaceNoName", R"j({"interfaces": [{"link": {}}]})j", "interfaces[0].name: missing"},
        Refusal{"InterfaceCounterTooWide", R"j({"interfaces": [{"name": "en0", "link": {"rxBytes": 4294967296}}]})j",
                "interfaces[0].link.rxBytes: out of range"},
        Refusal{"InterfaceUnknownCounter", R"j({"interfaces": [{"name": "en0", "link": {"rx": 1}}]})j",
                "interfaces[0].link.rx: unknown member"},
        Refusal{"StoreNotObject", R"j({"networkStore": []})j", "networkStore: expected an object"},
        Refusal{"StoreNull", R"j({"networkStore": {"k": null}})j", "networkStore.k: null is not a value"},
        Refusal{"WifiNoPower", R"j({"wifi": {"name": "en0"}})j", "wifi.powerOn: missing"},
        Refusal{"WifiPositiveRssi", R"j({"wifi": {"powerOn": true, "rssi": 5}})j", "wifi.rssi: out of range"},
        Refusal{"WifiChannelNoNumber", R"j({"wifi": {"powerOn": true, "channel": {"widthCode": 3}}})j",
                "wifi.channel.number: missing"},
        Refusal{"WifiSsidNotText", R"j({"wifi": {"powerOn": true, "ssid": 7}})j", "wifi.ssid: expected a string"},
        Refusal{"VolumesNotObject", R"j({"volumes": []})j", "volumes: expected an object"},
        Refusal{"VolumeRelative", R"j({"volumes": {"Volumes/X": {}}})j",
                "volumes.Volumes/X: a mount point must begin with /"},
        Refusal{"VolumeTrailingSlash", R"j({"volumes": {"/Volumes/X/": {}}})j",
                "volumes./Volumes/X/: a mount point must not end with /"},
        Refusal{"VolumeFraction", R"j({"volumes": {"/": {"total": 1.5}}})j", "volumes./.total: expected an integer"},
        Refusal{"PowerSourcesNotArray", R"j({"powerSources": {}})j", "powerSources: expected an array"},
        Refusal{"PowerSourceNotObject", R"j({"powerSources": ["InternalBattery"]})j",
                "powerSources[0]: expected an object"},
        Refusal{"PowerSourceUnknown", R"j({"powerSources": [{"Type": "UPS"}]})j",
                "powerSources[0].Type: unknown member"},
        Refusal{"PowerSourceDescriptionNotObject", R"j({"powerSources": [{}, {"description": [1]}]})j",
                "powerSources[1].description: expected an object"},
        Refusal{"PowerSourceValueBadTag", R"j({"powerSources": [{"description": {"Max Capacity": {"$uint": -1}}}]})j",
                "powerSources[0].description.Max Capacity.$uint: expected a non-negative integer"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace pendra::platform::sim
