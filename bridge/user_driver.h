#pragma once
#include <memory>

#include "auren/auren.h"
#include "bridge/app_log.h"

namespace pendra::bridge {

// Passes every notification on to the framework's standard driver, except a
// found update while autoAcceptFoundUpdate is set: that one it answers itself
// with the install choice, so the user is not asked. The flag is one-shot:
// the first outcome of a check clears it.
class AutoAcceptUserDriver final : public auren::UserDriver, public auren::BringsToFront {
 public:
  explicit AutoAcceptUserDriver(std::shared_ptr<auren::UserDriver> inner, LogSink log = applicationLog);

  bool autoAcceptFoundUpdate() const { return autoAcceptFoundUpdate_; }
  void setAutoAcceptFoundUpdate(bool value) { autoAcceptFoundUpdate_ = value; }
  std::shared_ptr<auren::UserDriver> inner() const { return inner_; }
  void setInner(std::shared_ptr<auren::UserDriver> inner) { inner_ = std::move(inner); }

  void onPermissionRequest(std::shared_ptr<const auren::PermissionRequest> request,
                           auren::PermissionReply reply) override;
  void onUserCheckStarted(auren::Cancellation cancel) override;
  void onUpdateFound(std::shared_ptr<const auren::FoundItem> item, std::shared_ptr<const auren::UserUpdateState> state,
                     auren::ChoiceReply reply) override;
  void onReleaseNotes(std::shared_ptr<const auren::ReleaseNotes> data) override;
  void onReleaseNotesFailed(auren::ErrorRef error) override;
  void onUpdateNotFound(auren::ErrorRef error, auren::Acknowledgement acknowledge) override;
  void onUpdaterError(auren::ErrorRef error, auren::Acknowledgement acknowledge) override;
  void onDownloadStarted(auren::Cancellation cancel) override;
  void onDownloadExpectedLength(std::uint64_t expectedLength) override;
  void onDownloadReceived(std::uint64_t length) override;
  void onExtractionStarted() override;
  void onExtractionProgress(double progress) override;
  void onReadyToInstall(auren::ChoiceReply reply) override;
  void onInstalling(bool applicationTerminated, auren::RetryTermination retryTerminatingApplication) override;
  void onInstalledAndRelaunched(bool relaunched, auren::Acknowledgement acknowledge) override;
  void onDismissInstallation() override;
  void onBringToFront() override;

 private:
  bool autoAcceptFoundUpdate_ = false;
  std::shared_ptr<auren::UserDriver> inner_;
  LogSink log_;
};

}  // namespace pendra::bridge
