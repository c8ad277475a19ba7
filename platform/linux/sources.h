#pragma once
// The Linux machine behind the seam: one source per kernel interface, each
// reading procfs and sysfs under a root ("/" for the running machine, a
// fixture tree in tests), and the pure parsers they use (text in, record out).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fancontrol.h"
#include "platform/linux/kernelfile.h"
#include "platform/platform.h"

namespace pendra::platform::kernel {

// ---- parsers ---------------------------------------------------------------

// The "cpuN" lines of /proc/stat in order: user; system with irq and softirq;
// idle with iowait; nice; each cut to 32 bits. Absent when there is none.
std::optional<std::vector<CoreTicks>> parseProcStat(std::string_view text);

// /proc/meminfo figures in kB, each absent when the line is missing.
struct MemInfo {
  std::optional<std::uint64_t> memTotal, active, activeFile, inactiveFile, unevictable, mlocked, zswap,
      swapTotal, swapFree;
};
MemInfo parseMeminfo(std::string_view text);

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text);
std::optional<double> parseUptime(std::string_view text);

// The name os-release gives the system: PRETTY_NAME, else NAME and
// VERSION_ID, else NAME; empty when it names none.
std::string parseOsRelease(std::string_view text);

// The processor's brand from /proc/cpuinfo; empty when no line names it.
std::string parseCpuBrand(std::string_view text);

// Processors in a list such as "0-3,8,10-11"; absent when malformed.
std::optional<std::size_t> parseCpuListCount(std::string_view text);

// Bytes of memory a zram device uses for what it holds (mm_stat, third field).
std::optional<std::uint64_t> parseZramUsed(std::string_view text);

struct DiskStat {
  std::string name;
  std::uint64_t sectorsRead = 0;     // 512-byte units, whatever the device's sector size
  std::uint64_t sectorsWritten = 0;
};
std::vector<DiskStat> parseDiskstats(std::string_view text);

struct NetDevCounters {
  std::string name;  // raw bytes as the kernel has them
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
};
std::vector<NetDevCounters> parseNetDev(std::string_view text);

struct DefaultRoute {
  std::string iface;
  std::optional<std::string> gateway;  // dotted IPv4; absent for a route without a gateway
};
// The default route with the lowest metric that is up.
std::optional<DefaultRoute> parseDefaultRoute(std::string_view text);

// Signal and noise in dBm of one interface's line in /proc/net/wireless.
struct WirelessLevels {
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> noise;
};
std::optional<WirelessLevels> parseProcNetWireless(std::string_view text, std::string_view iface);

// One thermal zone: its temperature and its trip points, in millidegrees.
struct TripPoint {
  std::string type;  // "active", "passive", "hot", "critical"
  std::int64_t milliCelsius = 0;
};
// 3 at a hot or critical trip, 2 at a passive trip (the kernel throttles
// there), 1 at an active trip (fans), 0 otherwise.
int thermalStateOf(std::int64_t milliCelsius, const std::vector<TripPoint>& trips);

// ---- sources ---------------------------------------------------------------

// /proc/meminfo, shared by the memory figures that one sample asks for in
// turn: a fresh reading for the page counts, which the named values of
// memory size and swap then take, each at most once, instead of having the
// kernel print the whole file three times per sample.
class MemInfoFile {
 public:
  enum Taker { kMemSize, kSwapUsage, kTakers };
  explicit MemInfoFile(std::string path) : file_(std::move(path)) {}
  std::optional<MemInfo> fresh();
  // The last fresh reading if this taker has not had it yet, else a fresh one.
  std::optional<MemInfo> take(Taker taker);

 private:
  linuxfs::KernelFile file_;
  std::optional<MemInfo> last_;
  std::uint64_t generation_ = 0;
  std::array<std::uint64_t, kTakers> taken_{};
};

class LinuxSysctl final : public Sysctl {
 public:
  LinuxSysctl(std::string root, std::shared_ptr<MemInfoFile> meminfo);
  std::optional<Bytes> read(std::string_view name) override;

 private:
  std::optional<Bytes> constant(const std::string& name);
  std::pair<std::optional<Bytes>, std::optional<Bytes>> perfLevels();
  std::string root_;
  std::shared_ptr<MemInfoFile> meminfo_;
  std::map<std::string, std::optional<Bytes>, std::less<>> constants_;
};

class LinuxHostStats final : public HostStats {
 public:
  LinuxHostStats(std::string root, std::shared_ptr<MemInfoFile> meminfo);
  std::optional<std::vector<CoreTicks>> processorTicks() override;
  std::optional<VmStatistics> vmStatistics() override;
  std::optional<std::uint64_t> kernelPageSize() override;
  std::optional<std::array<double, 3>> loadAverage() override;

 private:
  std::string root_;
  std::shared_ptr<MemInfoFile> meminfo_;
  linuxfs::KernelFile stat_, loadavg_;
  std::vector<linuxfs::KernelFile> zram_;
};

class LinuxProcessInfo final : public ProcessInfo {
 public:
  explicit LinuxProcessInfo(std::string root);
  std::optional<double> systemUptime() override;
  int thermalState() override;
  std::optional<std::string> distributionName() override;

 private:
  struct Zone {
    linuxfs::KernelFile temp;
    std::vector<TripPoint> trips;
  };
  std::string root_;
  linuxfs::KernelFile uptime_;
  std::vector<Zone> zones_;
  std::optional<std::optional<std::string>> distribution_;
};

struct PowerSupplies;

// Whole block devices as block-storage drivers with their byte statistics,
// and the first internal battery as the battery controller.
class LinuxRegistry final : public Registry {
 public:
  LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies);
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override;
  std::optional<Dict> properties(EntryId entry) override;

 private:
  bool countedDevice(const std::string& name);
  std::string root_;
  std::shared_ptr<PowerSupplies> supplies_;
  linuxfs::KernelFile diskstats_;
  std::map<std::string, bool> counted_;  // by device name, as of the last look
  std::vector<DiskStat> drivers_;        // as of the last match
};

class LinuxVolumes final : public Volumes {
 public:
  explicit LinuxVolumes(std::string root) : root_(std::move(root)) {}
  std::optional<VolumeCapacity> capacity(std::string_view path) override;

 private:
  std::string root_;
};

// Interfaces with a backing device; where none has one, the default route's
// interface (a container's way out); loopback never.
class LinuxInterfaces final : public Interfaces {
 public:
  explicit LinuxInterfaces(std::string root);
  std::optional<std::vector<InterfaceEntry>> list() override;

 private:
  std::string root_;
  linuxfs::KernelFile netdev_, route_;
  std::map<std::string, bool> hasDevice_;  // by interface name, as of the last look
};

// The IPv4 address of an interface, dotted; absent when it has none.
using AddressLookup = std::function<std::optional<std::string>(const std::string& iface)>;
// The running system's answer: the kernel's address of the interface.
AddressLookup kernelAddressLookup();

// The global IPv4 state from the routing table, an interface's address from
// the kernel, under the keys the store uses.
class LinuxNetworkStore final : public NetworkStore {
 public:
  LinuxNetworkStore(std::string root, AddressLookup addresses);
  bool open(std::string_view clientName) override;
  std::optional<Value> copyValue(std::string_view key) override;

 private:
  std::string root_;
  AddressLookup addresses_;
  linuxfs::KernelFile route_;
};

// Every source of the running machine under `root`, on `clock`; the fans'
// original modes are kept in `fanSavedDir`.
Platform linuxPlatform(const std::string& root, std::shared_ptr<Clock> clock,
                       AddressLookup addresses = kernelAddressLookup(),
                       std::string fanSavedDir = FanControlSettings{}.savedDir);

// The hwmon sensors of the machine, found once: drivers register them at
// boot, and only their readings move.
struct HwmonTemperature {
  std::string product;  // a name that says what the sensor measures
  linuxfs::KernelFile input;  // millidegrees Celsius
};
struct HwmonFan {
  linuxfs::KernelFile input;  // revolutions per minute
  std::optional<linuxfs::KernelFile> minimum, maximum;
  FanControl control;
};
struct Hwmon {
  std::vector<HwmonTemperature> temperatures;
  std::vector<HwmonFan> fans;
};
Hwmon scanHwmon(const std::string& root);

// The name a temperature sensor goes by: the processor's drivers say "CPU",
// storage says "NAND" and batteries "Battery", so that a reader that prefers
// processor sensors and passes over storage and battery ones finds them.
std::string hwmonProduct(std::string_view driver, std::string_view label);

// hwmon temperatures as the HID temperature services.
class LinuxHID final : public HIDEvents {
 public:
  explicit LinuxHID(std::shared_ptr<Hwmon> hwmon) : hwmon_(std::move(hwmon)) {}
  bool hasFunction(std::string_view name) override;
  std::optional<HIDClient> createClient() override;
  std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client) override;

 private:
  std::shared_ptr<Hwmon> hwmon_;
};

// hwmon fans as the SMC's fan keys: "FNum", and "F" n "Ac", "Mn", "Mx" as
// "flt " values; for a fan with a writable control also "F" n "md" (ui8: 1
// while the fan is held, that is taken and not yet handed back) and "Tg"
// ("flt ": the rpm target). Writing 1 to "md" saves the fan's original mode
// and takes it; 0 restores the original; a target is written only to a
// held fan. Every other key is unknown.
class LinuxSMC final : public SMCTransport {
 public:
  explicit LinuxSMC(std::shared_ptr<Hwmon> hwmon, FanControlSettings settings = {})
      : hwmon_(std::move(hwmon)), settings_(std::move(settings)), saved_(settings_.savedDir) {}
  std::optional<std::uint32_t> openService(std::string_view className) override;
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                       SMCBlock& out) override;
  void close(std::uint32_t connection) override { (void)connection; }

  // The fans' controls, for what the keys above do.
  bool held(std::size_t fan);
  bool take(std::size_t fan);
  bool handBack(std::size_t fan);
  bool steer(std::size_t fan, double rpm);

 private:
  struct Pending {
    std::uint32_t code;
    double value;
  };
  struct Key {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
  };
  std::optional<Key> keyOf(std::uint32_t code, std::optional<double>* value);
  const SavedMode* savedFor(std::size_t fan);
  bool watchdogHeld();

  std::shared_ptr<Hwmon> hwmon_;
  FanControlSettings settings_;
  SavedModes saved_;
  bool loaded_ = false;
  std::optional<std::vector<SavedMode>> modes_;  // read at the first need; absent when refused
  std::map<std::size_t, double> targets_;         // of the held fans
  std::optional<Pending> pending_;  // the value read with the last key-info request
};

// What the kernel's wireless interface tells about one interface's link.
struct WirelessLink {
  std::optional<std::string> ssid;  // raw bytes
  std::optional<std::int64_t> frequencyMHz;
  std::optional<std::int64_t> nlWidth;  // the kernel's channel-width code
  std::optional<std::int64_t> signal;   // dBm
  std::optional<std::int64_t> noise;    // dBm
  std::optional<double> txMbps;
  std::int64_t phyMode = 0;  // 4 to 7 for HT, VHT, HE, EHT rates; 0 otherwise
};

// The attributes of one nl80211 reply (interface, station, survey), as the
// bytes after its generic-netlink header; anything malformed is passed over.
void readInterfaceAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);
void readStationAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);
void readSurveyAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);

// Channel number, band code (1, 2, 3 for 2.4, 5, 6 GHz; 0 unknown) and
// width code (1 to 5 for 20 to 320 MHz; 0 unknown) as the Wi-Fi client gives them.
std::int64_t channelOfFrequency(std::int64_t mhz);
std::int64_t bandOfFrequency(std::int64_t mhz);
std::int64_t widthCodeOf(std::int64_t nlWidth);

// Asks the kernel about one wireless interface; absent when it cannot be asked.
using WirelessQuery = std::function<std::optional<WirelessLink>(const std::string& iface)>;
// nl80211 over one generic-netlink socket kept for the process's life.
WirelessQuery nl80211Query();

// The first wireless interface in sysfs, its link from `query`, signal and
// noise from /proc/net/wireless where the query has none.
class LinuxWifi final : public Wifi {
 public:
  LinuxWifi(std::string root, WirelessQuery query);
  std::optional<WifiInterface> defaultInterface() override;

 private:
  void discover();
  std::string root_;
  WirelessQuery query_;
  std::string iface_;  // raw name; empty: none found
  linuxfs::KernelFile flags_, wireless_;
};

// /sys/class/power_supply: the machine's own batteries and UPSes (not a
// mouse's or keyboard's battery), and the external supplies that say
// whether the machine is plugged in. Found once; the readings move.
struct PowerSupplies {
  struct Battery {
    std::string type;  // powersource::kInternalBattery or kUps
    std::string dir;
    linuxfs::KernelFile status, capacity, energyNow, energyFull, energyFullDesign, chargeNow, chargeFull,
        chargeFullDesign, cycleCount, health, currentNow, voltageNow, powerNow;
  };
  std::vector<Battery> batteries;          // internal ones first
  std::vector<linuxfs::KernelFile> online;  // of the mains and USB supplies
};
PowerSupplies scanPowerSupplies(const std::string& root);

// Readings of one battery in the kernel's units (µWh, µAh, µA, µV, µW).
struct BatteryReadings {
  std::string status;  // "Charging", "Discharging", "Full", "Not charging", ...
  std::optional<std::int64_t> capacity, energyNow, energyFull, energyFullDesign, chargeNow, chargeFull,
      chargeFullDesign, cycleCount, currentNow, voltageNow, powerNow;
  std::string health;
};
// The power-source description the readings give: charge and health in
// percent, charging, cycles, the kernel's own health verdict where it has one.
Dict batteryDescription(const std::string& type, const BatteryReadings& r);
// The battery controller's properties: signed milliamperes (negative while
// discharging), millivolts, charging and external power.
Dict batteryControllerProperties(const BatteryReadings& r, bool externalPower);

class LinuxPowerSources final : public PowerSources {
 public:
  explicit LinuxPowerSources(std::shared_ptr<PowerSupplies> supplies) : supplies_(std::move(supplies)) {}
  std::optional<std::vector<PowerSourceId>> sources() override;
  std::optional<Dict> description(PowerSourceId source) override;

 private:
  std::shared_ptr<PowerSupplies> supplies_;
};

BatteryReadings readBattery(PowerSupplies::Battery& b);
bool externalPower(PowerSupplies& supplies);

// The energy-report library on Linux: the kernel's energy counters in
// microjoules, RAPL (powercap) and hwmon, as three channels of the "Energy
// Model" group, each the sum of its counters: "Package Energy" (RAPL package
// domains), "CPU Energy" (core domains) and "GPU Energy" (the uncore domain,
// that is integrated graphics, and graphics drivers' hwmon counters).
// Memory and platform domains are left out.
enum class EnergyChannel { Package, CPU, GPU };
struct EnergyCounter {
  EnergyChannel channel;
  linuxfs::KernelFile energy;  // microjoules
  std::uint64_t range = 0;     // the counter wraps there; 0: it does not wrap
};
std::vector<EnergyCounter> scanEnergyCounters(const std::string& root);

// The channel of a RAPL domain or of an hwmon energy counter; absent for
// one that belongs to none.
std::optional<EnergyChannel> raplChannel(std::string_view domain);
std::optional<EnergyChannel> hwmonEnergyChannel(std::string_view driver, std::string_view label);

// The energy between two readings of a counter that wraps at `range`.
std::uint64_t energyDelta(std::uint64_t earlier, std::uint64_t later, std::uint64_t range);

class EnergyCounterLibrary final : public ReportLibrary {
 public:
  explicit EnergyCounterLibrary(std::vector<EnergyCounter> counters);
  bool hasFunction(std::string_view name) override;
  ReportRef copyChannelsInGroup(std::string_view group) override;
  ReportRef createSubscription(ReportRef channels, ReportRef& subscribed) override;
  ReportRef createSamples(ReportRef subscription, ReportRef subscribed) override;
  ReportRef createSamplesDelta(ReportRef earlier, ReportRef later) override;
  void iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) override;
  const char* channelName(ReportRef channel) override;
  const char* unitLabel(ReportRef channel) override;
  std::int64_t integerValue(ReportRef channel) override;
  void release(ReportRef object) override;

 private:
  struct Channel {
    std::string name;
    std::vector<std::size_t> counters;
  };
  enum class Kind { Channels, Subscription, Sample, Delta };
  struct Object {
    Kind kind;
    std::vector<std::uint64_t> values;  // per counter (samples) or per channel (deltas)
  };
  const Object* find(ReportRef ref, Kind kind) const;
  ReportRef add(Object o);
  std::vector<EnergyCounter> counters_;
  std::vector<Channel> channels_;
  std::map<ReportRef, Object> objects_;
  ReportRef next_ = 1;
  struct Current {
    std::size_t channel;
    std::uint64_t value;
  };
  std::optional<std::pair<ReportRef, Current>> current_;  // the channel handed to the iteration
};

class LinuxReportLibraries final : public ReportLibraries {
 public:
  explicit LinuxReportLibraries(std::string root) : root_(std::move(root)) {}
  OpenedReportLibrary open(std::string_view path) override;

 private:
  std::string root_;
  std::shared_ptr<EnergyCounterLibrary> library_;
};

}  // namespace pendra::platform::kernel
