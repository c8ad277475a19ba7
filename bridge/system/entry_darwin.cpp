// The entry points node finds, in the module itself: on macOS the module is
// linked with the framework, found by its run paths.
#include <node_api.h>

extern "C" napi_value pendra_bridge_register(napi_env env, napi_value exports);

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return pendra_bridge_register(env, exports);
}

}  // extern "C"
