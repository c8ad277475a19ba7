// The auren_bridge module: registration and its four JavaScript functions.
// Every call into the update framework and every use of the four objects
// below happens on the main thread.
#include <napi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "auren/auren.h"
#include "bridge/app_log.h"
#include "bridge/feed_url.h"
#include "bridge/forever.h"
#include "bridge/log_delegate.h"
#include "bridge/main_queue.h"
#include "bridge/owner.h"
#include "bridge/user_driver.h"

namespace pendra::bridge {
namespace {

// All four are set (the updater was started) or all four are empty.
struct Objects {
  std::shared_ptr<auren::Updater> updater;
  std::shared_ptr<AutoAcceptUserDriver> autoDriver;
  std::shared_ptr<auren::UserDriver> standardDriver;
  std::shared_ptr<AurenBridgeLogDelegate> logDelegate;
};

// They live as long as the process: there is no teardown.
Objects& objects() { return forever<Objects>(); }

constexpr const char* noMainThreadLine =
    "[auren-bridge] no main thread takes work: load the module on the main thread first";
constexpr const char* exitingLine = "[auren-bridge] init refused: the host is exiting";

// Runs work; the reason of anything it throws, or none.
template <class Work>
std::optional<std::string> thrownReason(Work&& work) {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::optional<std::string> NapiStringToNSString(const Napi::Value& value) {
  if (!value.IsString()) return std::nullopt;
  // Read as NUL-terminated text: a string holding a NUL is cut there.
  return std::string(value.As<Napi::String>().Utf8Value().c_str());
}

// A failure of the host is thrown into JavaScript by node-addon-api, and
// the option counts as absent.
std::optional<std::string> readOption(const Napi::Object& options, const char* key) {
  if (!options.Has(key)) return std::nullopt;
  return NapiStringToNSString(options.Get(key));
}

bool initialise(const std::optional<std::string>& appcastUrl, const std::optional<std::string>& publicEdKey) {
  Objects& live = objects();
  if (live.updater) return true;
  if (const auto owner = otherOwner()) {
    applicationLog("[auren-bridge] init refused: another copy of the add-on runs the process's updater: " + *owner);
    return false;
  }
  bool started = false;
  const auto reason = thrownReason([&] {
    live.logDelegate = std::make_shared<AurenBridgeLogDelegate>();
    const auto bundle = auren::Bundle::main();
    live.standardDriver = auren::makeStandardDriver(bundle, nullptr);
    live.autoDriver = std::make_shared<AutoAcceptUserDriver>(live.standardDriver);
    live.updater = auren::makeUpdater(bundle, bundle, live.autoDriver, live.logDelegate);
    const bool bundleHasFeed = bundle->hasInfoValue("AUFeedURL");
    const bool bundleHasKey = bundle->hasInfoValue("AUPublicEDKey");
    if (appcastUrl && !bundleHasFeed) {
      switch (classifyFeedUrl(*appcastUrl)) {
        case FeedUrl::Https:
          live.updater->overrideFeedUrl(*appcastUrl);
          break;
        case FeedUrl::NotHttps:
          applicationLog("[auren-bridge] appcastUrl ignored: the feed must be an https URL");
          break;
        case FeedUrl::NoHost:
          applicationLog("[auren-bridge] appcastUrl ignored: the feed URL names no host");
          break;
        case FeedUrl::NotUrl:
          break;
      }
    }
    if (publicEdKey && !bundleHasKey) {
      applicationLog(
          "[auren-bridge] publicEdKey was supplied but Info.plist has no AUPublicEDKey; Auren has no supported "
          "runtime setter for it — the key must be baked into the signed Info.plist at package time.");
    }
    auren::ErrorRef error;
    started = live.updater->startUpdating(&error);
    if (!started) {
      applicationLog("[auren-bridge] startUpdating failed: " + (error ? error->description : std::string("(null)")));
    }
  });
  if (reason) applicationLog("[auren-bridge] init threw: " + *reason);
  if (!started) live = Objects{};
  setOwner(started);
  return started;
}

Napi::Value Init(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !(info[0].IsObject() || info[0].IsFunction())) {
    Napi::TypeError::New(env, "init(options) requires an options object").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  const auto options = info[0].As<Napi::Object>();
  const auto appcastUrl = readOption(options, "appcastUrl");
  const auto publicEdKey = readOption(options, "publicEdKey");
  bool result = false;
  if (!runSync([&] { result = initialise(appcastUrl, publicEdKey); }))
    applicationLog(mainQueueClosed() ? exitingLine : noMainThreadLine);
  return Napi::Boolean::New(env, result);
}

// Work that no main thread takes is dropped without a line: with no main
// thread no init has started the updater, and before that these do nothing.
void RunUpdateCheck(bool autoAccept) {
  runAsync([autoAccept] {
    Objects& live = objects();
    if (!live.updater || !live.autoDriver) return;
    const auto reason = thrownReason([&] {
      const bool canBeginCheck = live.updater->canBeginCheck();
      const bool isSessionActive = live.updater->isSessionActive();
      char line[128];
      std::snprintf(line, sizeof line,
                    "[auren-bridge] checkForUpdates: autoAccept=%d canBeginCheck=%d isSessionActive=%d",
                    autoAccept ? 1 : 0, canBeginCheck ? 1 : 0, isSessionActive ? 1 : 0);
      applicationLog(line);
      live.autoDriver->setAutoAcceptFoundUpdate(autoAccept);
      live.updater->beginCheck();
    });
    if (reason) {
      applicationLog("[auren-bridge] checkForUpdates threw: " + *reason);
      live.autoDriver->setAutoAcceptFoundUpdate(false);
    }
  });
}

Napi::Value CheckForUpdates(const Napi::CallbackInfo& info) {
  RunUpdateCheck(false);
  return info.Env().Undefined();
}

Napi::Value InstallUpdateNow(const Napi::CallbackInfo& info) {
  RunUpdateCheck(true);
  return info.Env().Undefined();
}

Napi::Value SetAutomaticChecks(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsBoolean()) {
    Napi::TypeError::New(env, "setAutomaticChecks(enabled) requires a boolean").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  const bool enabled = info[0].As<Napi::Boolean>().Value();
  runAsync([enabled] {
    Objects& live = objects();
    if (!live.updater) return;
    if (const auto reason = thrownReason([&] { live.updater->setScheduledChecks(enabled); })) {
      applicationLog("[auren-bridge] setAutomaticChecks threw: " + *reason);
    }
  });
  return env.Undefined();
}

}  // namespace
}  // namespace pendra::bridge

// The module's registration, called from the entry point node finds
// (system/entry_<system>.cpp): on Linux once that has opened the framework.
extern "C" __attribute__((visibility("default"))) napi_value pendra_bridge_register(napi_env env,
                                                                                    napi_value exports) {
  using namespace pendra::bridge;
  // Only the main thread's loading lends its loop; a worker's copy of the
  // module may be unloaded when the worker ends.
  if (onMainThread()) {
    attachMainQueue(env);
    auren::setMainQueue(postToMain);
  }
  Napi::Env napiEnv(env);
  Napi::Object object(napiEnv, exports);
  // A failed Set throws the host's last error into JavaScript; the rest go on.
  object.Set("init", Napi::Function::New(napiEnv, Init));
  object.Set("checkForUpdates", Napi::Function::New(napiEnv, CheckForUpdates));
  object.Set("installUpdateNow", Napi::Function::New(napiEnv, InstallUpdateNow));
  object.Set("setAutomaticChecks", Napi::Function::New(napiEnv, SetAutomaticChecks));
  return exports;
}
