/*
 * Turns the updater's two closing notifications into one line each for the delegate's log sink,
 * leaving the updater itself untouched.
 */
#include "bridge/log_delegate.h"

#include <string>

namespace pendra::bridge {

void AurenBridgeLogDelegate::onUpdateCycleFinished(auren::Updater&, std::int64_t, auren::ErrorRef error) {
  if (error) {
    log_("[auren-bridge] update cycle finished with error: " + error->description);
  } else {
    log_("[auren-bridge] update cycle finished with no error (no update found or update path taken)");
  }
}

void AurenBridgeLogDelegate::onUpdateAborted(auren::Updater&, auren::ErrorRef error) {
  // A null error is allowed here and makes the line end in "(none)".
  log_("[auren-bridge] update check aborted: " + (error ? error->description : std::string("(none)")));
}

}  // namespace pendra::bridge
