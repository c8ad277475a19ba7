#pragma once
// The host application's update framework, as the add-on sees it.
//
// On this machine the framework is a stand-in (libauren.so, shipped in the
// package's vendor/ folder): it reads no feed, downloads nothing and installs
// nothing. What a check finds, whether starting succeeds and where it records
// what happened are set through environment variables (standin.h).

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace auren {

// The framework's error object; its description is what logs show.
struct Error {
  std::string description;
};
using ErrorRef = std::shared_ptr<const Error>;

// What the framework throws when it cannot go on; reason() says why.
class Exception : public std::exception {
 public:
  explicit Exception(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// The host application's bundle: its information dictionary.
class Bundle {
 public:
  explicit Bundle(std::map<std::string, std::string, std::less<>> info) : info_(std::move(info)) {}
  // The running application's bundle; its dictionary is read afresh each time.
  static std::shared_ptr<const Bundle> main();
  bool hasInfoValue(std::string_view key) const { return info_.contains(key); }

 private:
  std::map<std::string, std::string, std::less<>> info_;  // key -> value as JSON text
};

struct PermissionRequest {
  bool systemProfileAvailable = false;
};
struct PermissionResponse {
  bool automaticChecks = false;
  bool sendSystemProfile = false;
};
struct FoundItem {
  std::string version;
  bool informationOnly = false;
  bool isInformationOnly() const { return informationOnly; }
};
struct UserUpdateState {
  bool userInitiated = false;
};
struct ReleaseNotes {
  std::string data;
};

// Answers to a found update.
enum UpdateChoice : int { Skip = 0, Install = 1, Dismiss = 2 };

using PermissionReply = std::function<void(PermissionResponse)>;
using ChoiceReply = std::function<void(int)>;
using Acknowledgement = std::function<void()>;
using Cancellation = std::function<void()>;
using RetryTermination = std::function<void()>;

// Everything the framework shows the user goes through a user driver.
// Replies, acknowledgements and cancellations let the update go on.
class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void onPermissionRequest(std::shared_ptr<const PermissionRequest> request, PermissionReply reply) = 0;
  virtual void onUserCheckStarted(Cancellation cancel) = 0;
  virtual void onUpdateFound(std::shared_ptr<const FoundItem> item, std::shared_ptr<const UserUpdateState> state,
                             ChoiceReply reply) = 0;
  virtual void onReleaseNotes(std::shared_ptr<const ReleaseNotes> data) = 0;
  virtual void onReleaseNotesFailed(ErrorRef error) = 0;
  virtual void onUpdateNotFound(ErrorRef error, Acknowledgement acknowledge) = 0;
  virtual void onUpdaterError(ErrorRef error, Acknowledgement acknowledge) = 0;
  virtual void onDownloadStarted(Cancellation cancel) = 0;
  virtual void onDownloadExpectedLength(std::uint64_t expectedLength) = 0;
  virtual void onDownloadReceived(std::uint64_t length) = 0;
  virtual void onExtractionStarted() = 0;
  virtual void onExtractionProgress(double progress) = 0;
  virtual void onReadyToInstall(ChoiceReply reply) = 0;
  virtual void onInstalling(bool applicationTerminated, RetryTermination retryTerminatingApplication) = 0;
  virtual void onInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledge) = 0;
  virtual void onDismissInstallation() = 0;
};

// Optional for a user driver: a driver that has windows of its own
// implements this too, and the framework asks with dynamic_cast.
class BringsToFront {
 public:
  virtual ~BringsToFront() = default;
  virtual void onBringToFront() = 0;
};

class Updater;

// Every callback is optional.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void onUpdateCycleFinished(Updater&, std::int64_t /*kind*/, ErrorRef /*error or none*/) {}
  virtual void onUpdateAborted(Updater&, ErrorRef /*error*/) {}
};

// The kinds of check that end an update cycle.
enum CheckKind : std::int64_t { UserInitiatedCheck = 0, BackgroundCheck = 1 };

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(std::shared_ptr<const Bundle> host, std::shared_ptr<const Bundle> application,
          std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate);

  void overrideFeedUrl(const std::string& url);
  // False, with *error set, when the updater cannot run.
  bool startUpdating(ErrorRef* error);
  bool canBeginCheck() const;
  bool isSessionActive() const;
  // Returns at once; what the check finds reaches the user driver later,
  // on the main thread.
  void beginCheck();
  void setScheduledChecks(bool enabled);

 private:
  void finishCheck(const std::string& finds);

  std::shared_ptr<const Bundle> host_;
  std::shared_ptr<const Bundle> application_;
  std::shared_ptr<UserDriver> driver_;
  std::shared_ptr<UpdaterDelegate> delegate_;
  bool started_ = false;
  bool sessionActive_ = false;
};

// The framework's own user driver, which presents its standard interface.
class StandardDriverDelegate;
std::shared_ptr<UserDriver> makeStandardDriver(std::shared_ptr<const Bundle> host, StandardDriverDelegate* delegate);

std::shared_ptr<Updater> makeUpdater(std::shared_ptr<const Bundle> host, std::shared_ptr<const Bundle> application,
                                     std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate);

// Linux has no process-wide main queue, so the host lends the framework its
// own: post(work) runs work later on the main thread, in order, and returns
// false when the main thread takes no more work.
using MainQueuePost = bool (*)(std::function<void()> work);
void setMainQueue(MainQueuePost post);

}  // namespace auren
