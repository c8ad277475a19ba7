#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

// Opened lazily: the Node-API functions it calls exist only inside node.
// An unoptimised build takes the address of some of them, which binds them
// at load time; there only node can load the module (see bridge.test.mjs).
TEST(Module, DeclaresNodeApiVersion8) {
  void* module = ::dlopen(PENDRA_BRIDGE_PACKAGE "/build/Release/auren_bridge.node", RTLD_LAZY | RTLD_LOCAL);
  const std::string_view error = module ? "" : ::dlerror();
  if (error.find("undefined symbol: napi_") != std::string_view::npos) {
    GTEST_SKIP() << "this build binds Node-API functions at load time: " << error;
  }
  ASSERT_NE(module, nullptr) << error;
  auto* version = reinterpret_cast<std::int32_t (*)()>(::dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(::dlsym(module, "napi_register_module_v1"), nullptr);
}

}  // namespace
