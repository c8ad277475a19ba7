// The module that node loads on Linux. It opens the module's functions
// beside it, which name the update framework by a path relative to their
// own file (the package's vendor/ folder) rather than by its name: the
// loader would answer a name with any copy already open, another package's
// among them, and a search path would come after LD_LIBRARY_PATH and fall
// back to the system's folders. Linux has no application-bundle Frameworks
// folder, so vendor/ is the only place.
#include <dlfcn.h>
#include <node_api.h>
#include <unistd.h>

#include <string>

namespace {

// Relative to the folder of this module, as the functions name it.
constexpr const char* kFrameworkFolder = "../../vendor";
constexpr const char* kFramework = "libauren.so";
constexpr const char* kFunctions = "auren_bridge_functions.so";

using Register = napi_value (*)(napi_env, napi_value);

napi_value refuse(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

// The folder this module was loaded from, as the loader was given it.
std::string ownFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  if (!path.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    path = std::string(cwd) + "/" + path;
  }
  return path.substr(0, path.rfind('/'));
}

std::string lastError() {
  const char* error = ::dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const std::string folder = ownFolder();
  if (folder.empty()) {
    return refuse(env, std::string(kFramework) + ": cannot open shared object file: the module's own folder is unknown");
  }
  // Said plainly when it is missing, before the loader says it less so.
  const std::string framework = folder + "/" + kFrameworkFolder + "/" + kFramework;
  if (::access(framework.c_str(), F_OK) != 0) {
    return refuse(env, std::string(kFramework) + ": cannot open shared object file: not in " + folder + "/" +
                           kFrameworkFolder);
  }
  void* functions = ::dlopen((folder + "/" + kFunctions).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (functions == nullptr) return refuse(env, lastError());
  const auto registerFunctions = reinterpret_cast<Register>(::dlsym(functions, "pendra_bridge_register"));
  if (registerFunctions == nullptr) return refuse(env, lastError());
  return registerFunctions(env, exports);
}

}  // extern "C"
