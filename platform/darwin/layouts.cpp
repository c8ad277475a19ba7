// The records this backend shares with the kernel, pinned against the
// system's own declarations for the architecture being built: the SMC
// parameter block, the resource-usage records and the routing sysctl's
// interface messages. Nothing here runs; a mismatch fails the build.

#include <net/if.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

#include "platform/darwin/routing.h"
#include "platform/processes.h"
#include "platform/smc.h"

namespace pendra::platform::darwin {
namespace {

// The SMC user client's parameter block as the kernel's C declaration lays
// it out. It has no field of its own for our block's `padding`: that falls
// in the key information's tail padding, which C keeps and which is zero.
struct KernelSMCParam {
  std::uint32_t key;
  struct {
    std::uint8_t major, minor, build, reserved;
    std::uint16_t release;
  } vers;
  struct {
    std::uint16_t version, length;
    std::uint32_t cpuPLimit, gpuPLimit, memPLimit;
  } pLimit;
  struct {
    std::uint32_t dataSize, dataType;
    std::uint8_t dataAttributes;
  } keyInfo;
  std::uint8_t result, status, data8;
  std::uint32_t data32;
  std::uint8_t bytes[32];
};

static_assert(sizeof(KernelSMCParam) == sizeof(SMCBlock));
static_assert(offsetof(KernelSMCParam, key) == smcblock::kKey);
static_assert(offsetof(KernelSMCParam, vers) == smcblock::kVersMajor);
static_assert(offsetof(KernelSMCParam, vers) + offsetof(decltype(KernelSMCParam::vers), release) ==
              smcblock::kVersRelease);
static_assert(offsetof(KernelSMCParam, pLimit) == smcblock::kLimitVersion);
static_assert(offsetof(KernelSMCParam, pLimit) + offsetof(decltype(KernelSMCParam::pLimit), cpuPLimit) ==
              smcblock::kCpuPLimit);
static_assert(offsetof(KernelSMCParam, pLimit) + offsetof(decltype(KernelSMCParam::pLimit), memPLimit) ==
              smcblock::kMemPLimit);
static_assert(offsetof(KernelSMCParam, keyInfo) == smcblock::kDataSize);
static_assert(offsetof(KernelSMCParam, keyInfo) + offsetof(decltype(KernelSMCParam::keyInfo), dataType) ==
              smcblock::kDataType);
static_assert(offsetof(KernelSMCParam, keyInfo) + offsetof(decltype(KernelSMCParam::keyInfo), dataAttributes) ==
              smcblock::kAttributes);
static_assert(offsetof(KernelSMCParam, keyInfo) + offsetof(decltype(KernelSMCParam::keyInfo), dataAttributes) <
                  smcblock::kPadding &&
              smcblock::kPadding + 2 <= offsetof(KernelSMCParam, keyInfo) + sizeof(KernelSMCParam::keyInfo));
static_assert(offsetof(KernelSMCParam, result) == smcblock::kResult);
static_assert(offsetof(KernelSMCParam, status) == smcblock::kStatus);
static_assert(offsetof(KernelSMCParam, data8) == smcblock::kCommand);
static_assert(offsetof(KernelSMCParam, data32) == smcblock::kData32);
static_assert(offsetof(KernelSMCParam, bytes) == smcblock::kBytes);
static_assert(sizeof(KernelSMCParam::bytes) == smcblock::kMaxBytes);

// Resource-usage records: version 6 is the record the seam carries, and
// version 4's billed energy sits where version 6 has it.
static_assert(sizeof(rusage_info_v6) == kUsageRecordSize);
static_assert(offsetof(rusage_info_v6, ri_billed_energy) == usagerecord::kBilledEnergy);
static_assert(offsetof(rusage_info_v6, ri_energy_nj) == usagerecord::kEnergyNj);
static_assert(offsetof(rusage_info_v4, ri_billed_energy) == usagerecord::kBilledEnergy);
static_assert(sizeof(rusage_info_v4) <= kUsageRecordSize);
static_assert(sizeof(rusage_info_v6::ri_energy_nj) == 8 && sizeof(rusage_info_v4::ri_billed_energy) == 8);

// The routing sysctl's interface message and its 64-bit counters.
static_assert(offsetof(if_msghdr2, ifm_msglen) == ifmsg::kMsgLen);
static_assert(offsetof(if_msghdr2, ifm_version) == ifmsg::kVersion);
static_assert(offsetof(if_msghdr2, ifm_type) == ifmsg::kType);
static_assert(offsetof(if_msghdr2, ifm_addrs) == ifmsg::kAddrs);
static_assert(offsetof(if_msghdr2, ifm_data) == ifmsg::kData);
static_assert(sizeof(if_msghdr2) == ifmsg::kHeaderSize);
static_assert(RTM_IFINFO2 == ifmsg::kInfo2);
static_assert(RTA_IFP == ifmsg::kLinkAddress);
static_assert(sizeof(if_data64) == ifdata64::kSize);
static_assert(offsetof(if_data64, ifi_ibytes) == ifdata64::kInBytes);
static_assert(offsetof(if_data64, ifi_obytes) == ifdata64::kOutBytes);
static_assert(sizeof(if_data64::ifi_ibytes) == 8 && sizeof(if_data64::ifi_obytes) == 8);
static_assert(offsetof(sockaddr_dl, sdl_len) == linkaddr::kLen);
static_assert(offsetof(sockaddr_dl, sdl_family) == linkaddr::kFamily);
static_assert(offsetof(sockaddr_dl, sdl_nlen) == linkaddr::kNameLen);
static_assert(offsetof(sockaddr_dl, sdl_data) == linkaddr::kData);
static_assert(AF_LINK == linkaddr::kFamilyLink);

}  // namespace
}  // namespace pendra::platform::darwin
