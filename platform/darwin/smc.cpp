// The SMC kernel service's user client: matched by class, opened for this
// task, one struct method carrying the 80-byte block.

#include "platform/darwin/frameworks.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

class DarwinSMC final : public SMCTransport {
 public:
  std::optional<std::uint32_t> openService(std::string_view className) override {
    const std::string name(className);
    CFMutableDictionaryRef matching = IOServiceMatching(name.c_str());
    if (matching == nullptr) return std::nullopt;
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kMainPort, matching, &iterator) != KERN_SUCCESS) return std::nullopt;
    const io_service_t service = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    if (service == 0) return std::nullopt;
    io_connect_t connection = 0;
    const kern_return_t opened = IOServiceOpen(service, mach_task_self(), 0, &connection);
    IOObjectRelease(service);
    if (opened != KERN_SUCCESS || connection == 0) return std::nullopt;
    return connection;
  }

  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                       SMCBlock& out) override {
    std::size_t outSize = out.size();
    return IOConnectCallStructMethod(connection, selector, in.data(), in.size(), out.data(), &outSize);
  }

  // Closing destroys the connection; it is never released a second time.
  void close(std::uint32_t connection) override { IOServiceClose(connection); }
};

}  // namespace

std::shared_ptr<SMCTransport> makeSMC() { return std::make_shared<DarwinSMC>(); }

}  // namespace pendra::platform::darwin
