// Mach host statistics: per-processor ticks, the 64-bit virtual-memory
// counts, the kernel's page size; the load average from the C library.

#include <mach/mach.h>
#include <stdlib.h>

#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

class DarwinHostStats final : public HostStats {
 public:
  // mach_host_self() hands out a new send right on every call: take one for
  // the life of the source.
  DarwinHostStats() : host_(mach_host_self()) {}
  // Gives back the send right taken in the constructor. Copying is deleted below because two
  // objects would return the same right twice.
  ~DarwinHostStats() override { mach_port_deallocate(mach_task_self(), host_); }
  DarwinHostStats(const DarwinHostStats&) = delete;
  DarwinHostStats& operator=(const DarwinHostStats&) = delete;

  std::optional<std::vector<CoreTicks>> processorTicks() override {
    natural_t count = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t infoCount = 0;
    if (host_processor_info(host_, PROCESSOR_CPU_LOAD_INFO, &count, &info, &infoCount) != KERN_SUCCESS ||
        info == nullptr)
      return std::nullopt;
    std::vector<CoreTicks> out;
    // infoCount counts integers, not processors: with 4 states each, 32 integers make 8
    // processors. The loop stops at the smaller of this and count, so it cannot read past the
    // array.
    const natural_t whole = infoCount / CPU_STATE_MAX;
    out.reserve(count < whole ? count : whole);
    for (natural_t i = 0; i < count && i < whole; ++i) {
      const integer_t* t = info + i * CPU_STATE_MAX;
      // The kernel's ticks are unsigned but arrive as signed integers; past 2^31 they read as
      // negative, and the cast restores them.
      out.push_back({static_cast<std::uint32_t>(t[CPU_STATE_USER]), static_cast<std::uint32_t>(t[CPU_STATE_SYSTEM]),
                     static_cast<std::uint32_t>(t[CPU_STATE_IDLE]), static_cast<std::uint32_t>(t[CPU_STATE_NICE])});
    }
    // The kernel mapped this array into our address space. It is unmapped only after the loop has
    // copied the ticks, and its size is given in bytes.
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                  static_cast<vm_size_t>(infoCount) * sizeof(integer_t));
    return out;
  }

  std::optional<VmStatistics> vmStatistics() override {
    vm_statistics64_data_t vm{};
    // In: the room in `vm`, counted in integers, not bytes. Out: how much the kernel filled.
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_statistics64(host_, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count) != KERN_SUCCESS)
      return std::nullopt;
    return VmStatistics{vm.active_count, vm.wire_count, vm.compressor_page_count, vm.external_page_count};
  }

  std::optional<std::uint64_t> kernelPageSize() override { return static_cast<std::uint64_t>(vm_kernel_page_size); }

  std::optional<std::array<double, 3>> loadAverage() override {
    std::array<double, 3> load{};
    // Fewer than three averages count as none, so a caller never sees a zero standing in for a
    // missing one.
    if (getloadavg(load.data(), 3) != 3) return std::nullopt;
    return load;
  }

 private:
  mach_port_t host_;
};

}  // namespace

std::shared_ptr<HostStats> makeHostStats() { return std::make_shared<DarwinHostStats>(); }

}  // namespace pendra::platform::darwin
