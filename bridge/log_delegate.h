#pragma once
#include "auren/auren.h"
#include "bridge/app_log.h"

namespace pendra::bridge {

// Logs the end of every update cycle and every aborted update; nothing else.
class AurenBridgeLogDelegate final : public auren::UpdaterDelegate {
 public:
  explicit AurenBridgeLogDelegate(LogSink log = applicationLog) : log_(std::move(log)) {}

  void onUpdateCycleFinished(auren::Updater& updater, std::int64_t kind, auren::ErrorRef error) override;
  void onUpdateAborted(auren::Updater& updater, auren::ErrorRef error) override;

 private:
  LogSink log_;
};

}  // namespace pendra::bridge
