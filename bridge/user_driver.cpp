/*
 * Stands between the updater and another user driver, handing each notification and its reply
 * callback on to that driver. The exception is a found update while the one-shot flag is set,
 * which is answered here with the install choice. The flag has to be set before the check begins,
 * as RunUpdateCheck does. Four callbacks clear it: update found, none found, updater error and
 * dismissal.
 */
#include "bridge/user_driver.h"

namespace pendra::bridge {

// Every notification reads inner() afresh, so a replaced driver takes effect at once.
AutoAcceptUserDriver::AutoAcceptUserDriver(std::shared_ptr<auren::UserDriver> inner, LogSink log)
    : inner_(std::move(inner)), log_(std::move(log)) {}

void AutoAcceptUserDriver::onPermissionRequest(std::shared_ptr<const auren::PermissionRequest> request,
                                               auren::PermissionReply reply) {
  inner()->onPermissionRequest(std::move(request), std::move(reply));
}

void AutoAcceptUserDriver::onUserCheckStarted(auren::Cancellation cancel) {
  inner()->onUserCheckStarted(std::move(cancel));
}

void AutoAcceptUserDriver::onUpdateFound(std::shared_ptr<const auren::FoundItem> item,
                                         std::shared_ptr<const auren::UserUpdateState> state,
                                         auren::ChoiceReply reply) {
  // An information-only item goes to the inner driver even when the flag is set.
  if (autoAcceptFoundUpdate_ && !item->isInformationOnly()) {
    log_("[auren-bridge] auto-accepting found update (install now path)");
    // Cleared before the reply runs, so whatever the reply sets off already sees the flag down.
    autoAcceptFoundUpdate_ = false;
    reply(auren::Install);
    return;
  }
  // An information-only item uses the request up too, so the next found update is shown to the
  // user.
  autoAcceptFoundUpdate_ = false;
  inner()->onUpdateFound(std::move(item), std::move(state), std::move(reply));
}

void AutoAcceptUserDriver::onReleaseNotes(std::shared_ptr<const auren::ReleaseNotes> data) {
  inner()->onReleaseNotes(std::move(data));
}

void AutoAcceptUserDriver::onReleaseNotesFailed(auren::ErrorRef error) {
  inner()->onReleaseNotesFailed(std::move(error));
}

void AutoAcceptUserDriver::onUpdateNotFound(auren::ErrorRef error, auren::Acknowledgement acknowledge) {
  // If the flag outlived a check that found nothing, an update found by a later scheduled check
  // would be installed without asking.
  autoAcceptFoundUpdate_ = false;
  inner()->onUpdateNotFound(std::move(error), std::move(acknowledge));
}

void AutoAcceptUserDriver::onUpdaterError(auren::ErrorRef error, auren::Acknowledgement acknowledge) {
  autoAcceptFoundUpdate_ = false;
  inner()->onUpdaterError(std::move(error), std::move(acknowledge));
}

void AutoAcceptUserDriver::onDownloadStarted(auren::Cancellation cancel) {
  inner()->onDownloadStarted(std::move(cancel));
}

void AutoAcceptUserDriver::onDownloadExpectedLength(std::uint64_t expectedLength) {
  inner()->onDownloadExpectedLength(expectedLength);
}

void AutoAcceptUserDriver::onDownloadReceived(std::uint64_t length) { inner()->onDownloadReceived(length); }

void AutoAcceptUserDriver::onExtractionStarted() { inner()->onExtractionStarted(); }

void AutoAcceptUserDriver::onExtractionProgress(double progress) { inner()->onExtractionProgress(progress); }

// Auto-accepting covers only the found-update question; this later choice still goes to the inner
// driver.
void AutoAcceptUserDriver::onReadyToInstall(auren::ChoiceReply reply) { inner()->onReadyToInstall(std::move(reply)); }

void AutoAcceptUserDriver::onInstalling(bool applicationTerminated,
                                        auren::RetryTermination retryTerminatingApplication) {
  inner()->onInstalling(applicationTerminated, std::move(retryTerminatingApplication));
}

void AutoAcceptUserDriver::onInstalledAndRelaunched(bool relaunched, auren::Acknowledgement acknowledge) {
  inner()->onInstalledAndRelaunched(relaunched, std::move(acknowledge));
}

void AutoAcceptUserDriver::onDismissInstallation() {
  autoAcceptFoundUpdate_ = false;
  inner()->onDismissInstallation();
}

void AutoAcceptUserDriver::onBringToFront() {
  // The inner driver need not implement BringsToFront, so it is asked at run time; the cast gives
  // null if it does not, and the request is dropped.
  if (auto* front = dynamic_cast<auren::BringsToFront*>(inner().get())) front->onBringToFront();
}

}  // namespace pendra::bridge
