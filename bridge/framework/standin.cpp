// The stand-in update framework: no feed is read, nothing is downloaded or
// installed. Checks find what AUREN_STANDIN_FINDS says, and everything that
// happens is appended to AUREN_STANDIN_RECORD for tests to read.
#include "auren/auren.h"
#include "auren/standin.h"
#include "bridge/system/main_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace auren {
namespace {

using nlohmann::json;

// Plays an update check from start to finish, with outcomes taken from environment variables.
// startUpdating has to succeed before canBeginCheck can turn true. beginCheck marks the session
// active and passes finishCheck to the main queue through later; finishCheck calls the driver, and
// the end of the cycle clears the session and tells the delegate. Operations that can be told to
// throw do so before they record or change anything.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The text of an error or exception: the given one, unless a test set another.
std::string reason(std::string own) {
  // A variable set to an empty string still replaces the text, since only a null from getenv means
  // unset; variable() does not tell the two apart.
  const char* set = std::getenv(standin::reasonVariable);
  return set ? set : own;
}

// One write per line, so lines of concurrent writers never interleave.
void record(const std::string& event, json details = json::object()) {
  const std::string path = variable(standin::recordVariable);
  if (path.empty()) return;
  details["event"] = event;
  details["mainThread"] = pendra::bridge::system::onMainThread();
  const std::string line = details.dump() + "\n";
  // Opening the file anew for each line lets a test switch paths between calls, and O_APPEND puts
  // each write at the current end. If the open fails, the line is dropped silently.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// Items are compared exactly, spaces included: "makeUpdater, beginCheck" throws for makeUpdater
// but not for beginCheck, whose item starts with a space.
void throwIfTold(std::string_view operation) {
  std::stringstream list(variable(standin::throwVariable));
  for (std::string item; std::getline(list, item, ',');) {
    if (item == operation) throw Exception(reason("stand-in told to throw in " + std::string(operation)));
  }
}

MainQueuePost& mainQueue() {
  static MainQueuePost post = nullptr;
  return post;
}

// Runs on the main queue when the host lent one, else at once.
void later(std::function<void()> work) {
  if (mainQueue()) {
    mainQueue()(std::move(work));
  } else {
    // Without a queue the work runs inside the caller, so beginCheck reaches the driver before it
    // returns.
    work();
  }
}

// The framework's standard interface, without windows: it records what it is
// shown and answers as a user who closes every window.
class StandardDriver final : public UserDriver, public BringsToFront {
 public:
  void onPermissionRequest(std::shared_ptr<const PermissionRequest>, PermissionReply reply) override {
    record("standard.onPermissionRequest");
    reply(PermissionResponse{});
  }
  void onUserCheckStarted(Cancellation) override { record("standard.onUserCheckStarted"); }
  void onUpdateFound(std::shared_ptr<const FoundItem> item, std::shared_ptr<const UserUpdateState>,
                     ChoiceReply reply) override {
    record("standard.onUpdateFound", {{"version", item->version}, {"informationOnly", item->isInformationOnly()}});
    // Called from finishCheck, this reply runs the rest of the cycle before onUpdateFound returns,
    // including a nested onDismissInstallation on this driver.
    reply(Dismiss);
  }
  void onReleaseNotes(std::shared_ptr<const ReleaseNotes>) override { record("standard.onReleaseNotes"); }
  void onReleaseNotesFailed(ErrorRef error) override {
    record("standard.onReleaseNotesFailed", {{"error", error->description}});
  }
  void onUpdateNotFound(ErrorRef error, Acknowledgement acknowledge) override {
    record("standard.onUpdateNotFound", {{"error", error->description}});
    acknowledge();
  }
  void onUpdaterError(ErrorRef error, Acknowledgement acknowledge) override {
    record("standard.onUpdaterError", {{"error", error->description}});
    acknowledge();
  }
  void onDownloadStarted(Cancellation) override { record("standard.onDownloadStarted"); }
  void onDownloadExpectedLength(std::uint64_t length) override {
    record("standard.onDownloadExpectedLength", {{"length", length}});
  }
  void onDownloadReceived(std::uint64_t length) override {
    record("standard.onDownloadReceived", {{"length", length}});
  }
  void onExtractionStarted() override { record("standard.onExtractionStarted"); }
  void onExtractionProgress(double progress) override {
    record("standard.onExtractionProgress", {{"progress", progress}});
  }
  void onReadyToInstall(ChoiceReply reply) override {
    record("standard.onReadyToInstall");
    reply(Dismiss);
  }
  void onInstalling(bool applicationTerminated, RetryTermination) override {
    record("standard.onInstalling", {{"applicationTerminated", applicationTerminated}});
  }
  void onInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledge) override {
    record("standard.onInstalledAndRelaunched", {{"relaunched", relaunched}});
    acknowledge();
  }
  void onDismissInstallation() override { record("standard.onDismissInstallation"); }
  void onBringToFront() override { record("standard.onBringToFront"); }
};

}  // namespace

std::shared_ptr<const Bundle> Bundle::main() {
  std::map<std::string, std::string, std::less<>> info;
  const std::string path = variable(standin::hostInfoVariable);
  if (!path.empty()) {
    std::ifstream file(path, std::ios::binary);
    // With exceptions off, a missing file or malformed text yields a discarded value, which is not
    // an object, so both end in the else branch with an empty dictionary.
    const json dictionary = json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (dictionary.is_object()) {
      for (const auto& [key, value] : dictionary.items()) {
        // A null value leaves its key out, so hasInfoValue answers false for it. Other values are
        // kept as dumped: the string 2.0 is stored with its quotes, as five characters.
        if (!value.is_null()) info.emplace(key, value.dump());
      }
    } else {
      const std::string line = "auren: " + path + " is not a JSON object; the bundle has no information dictionary\n";
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }
  }
  return std::make_shared<const Bundle>(std::move(info));
}

Updater::Updater(std::shared_ptr<const Bundle> host, std::shared_ptr<const Bundle> application,
                 std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate)
    : host_(std::move(host)),
      application_(std::move(application)),
      driver_(std::move(driver)),
      delegate_(std::move(delegate)) {}

void Updater::overrideFeedUrl(const std::string& url) { record("overrideFeedUrl", {{"url", url}}); }

bool Updater::startUpdating(ErrorRef* error) {
  throwIfTold("startUpdating");
  if (variable(standin::startVariable) == "fail") {
    record("startUpdating", {{"started", false}});
    if (error)
      *error = std::make_shared<const Error>(Error{reason("The updater could not be started (stand-in told to fail).")});
    return false;
  }
  started_ = true;
  record("startUpdating", {{"started", true}});
  return true;
}

bool Updater::canBeginCheck() const { return started_ && !sessionActive_; }

bool Updater::isSessionActive() const { return sessionActive_; }

void Updater::beginCheck() {
  throwIfTold("beginCheck");
  record("beginCheck", {{"sessionActive", sessionActive_}});
  if (sessionActive_) return;  // the check in progress goes on
  // Set before the work is queued, so a second beginCheck returns above instead of queuing another
  // check.
  sessionActive_ = true;
  // Read now and captured by value: changing the variable later does not alter a check already
  // queued.
  const std::string finds = variable(standin::findsVariable);
  // The weak reference does not keep the updater alive; if it is released before the queue gets
  // here, the check is dropped without a callback.
  later([weak = weak_from_this(), finds] {
    if (const auto self = weak.lock()) self->finishCheck(finds);
  });
}

void Updater::finishCheck(const std::string& finds) {
  driver_->onUserCheckStarted([] {});
  auto endCycle = [weak = weak_from_this()](ErrorRef error) {
    const auto self = weak.lock();
    if (!self) return;
    // Cleared before the delegate is called, so the delegate sees an inactive session and may
    // begin the next check from inside its callback.
    self->sessionActive_ = false;
    if (self->delegate_) self->delegate_->onUpdateCycleFinished(*self, UserInitiatedCheck, std::move(error));
  };
  if (finds == "update" || finds == "information") {
    auto item = std::make_shared<const FoundItem>(FoundItem{"2.0", finds == "information"});
    auto state = std::make_shared<const UserUpdateState>(UserUpdateState{true});
    // The session stays active until the driver replies, at once or later. The answered flag lives
    // in the closure, hence the mutable lambda, and makes a second call through the same function
    // object do nothing.
    driver_->onUpdateFound(item, state, [weak = weak_from_this(), endCycle, answered = false](int choice) mutable {
      const auto self = weak.lock();
      if (!self || answered) return;
      answered = true;
      record("reply", {{"choice", choice}});
      // Installing would mean running downloaded code: the stand-in never does.
      if (choice != Install) self->driver_->onDismissInstallation();
      // A null error marks a cycle that found an item, whatever the choice was; the other branches
      // pass their error on.
      endCycle(nullptr);
    });
  } else if (finds == "error") {
    auto error = std::make_shared<const Error>(Error{reason("The update feed could not be read (stand-in).")});
    driver_->onUpdaterError(error, [] {});
    // The delegate hears of a failed read twice with the same error object: here while the session
    // is still active, then from endCycle once it is over.
    if (delegate_) delegate_->onUpdateAborted(*this, error);
    endCycle(error);
  } else {
    auto error = std::make_shared<const Error>(Error{reason("No update is available (stand-in).")});
    driver_->onUpdateNotFound(error, [] {});
    endCycle(error);
  }
}

void Updater::setScheduledChecks(bool enabled) {
  throwIfTold("setScheduledChecks");
  record("setScheduledChecks", {{"enabled", enabled}});
}

std::shared_ptr<UserDriver> makeStandardDriver(std::shared_ptr<const Bundle>, StandardDriverDelegate*) {
  return std::make_shared<StandardDriver>();
}

std::shared_ptr<Updater> makeUpdater(std::shared_ptr<const Bundle> host, std::shared_ptr<const Bundle> application,
                                     std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate) {
  throwIfTold("makeUpdater");
  // The updater has to be owned by a shared_ptr: otherwise weak_from_this would give an empty
  // pointer and a queued check would do nothing.
  return std::make_shared<Updater>(std::move(host), std::move(application), std::move(driver), std::move(delegate));
}

// Passing null makes later() run work on the calling thread again.
void setMainQueue(MainQueuePost post) { mainQueue() = post; }

}  // namespace auren
