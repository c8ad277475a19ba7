#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Opened lazily: the Node-API functions it calls exist only inside node.
TEST(Module, DeclaresNodeApiVersion8) {
  void* module = ::dlopen(PENDRA_BINARY_DIR "/bridge/build/Release/auren_bridge.node", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto* version = reinterpret_cast<std::int32_t (*)()>(::dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(::dlsym(module, "napi_register_module_v1"), nullptr);
}

}  // namespace
