/*
 * Checks a user driver that wraps another one and can answer a found update by itself. A recording
 * driver stands inside the wrapper and notes what reaches it, while the test notes what it sent;
 * the two records are then compared by address, value and callback effect. A table sends each
 * notification with the auto-accept flag set and clear. Separate tests cover the case where the
 * wrapper answers instead of forwarding, the flag's life across several calls, replacing the inner
 * driver, and the optional bring-to-front interface.
 */
#include "bridge/user_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace pendra::bridge {
namespace {

// What the inner driver was handed: the name, the identities of the objects,
// the plain values, and a way to call the callback it got.
struct Received {
  std::string name;
  // Addresses only, for comparison; they do not keep the objects alive, so they must not be
  // dereferenced once the sender has let go.
  std::vector<const void*> objects;
  std::vector<double> values;
  // Empty for notifications that carry no callback; calling it then would throw
  // std::bad_function_call.
  std::function<void()> callBack;
};

// Stores each call in order of arrival and never answers by itself, so any callback that fires
// before the test calls callBack was fired by the wrapper. Callbacks that take an argument are
// wrapped to take none, which lets one test body call them all.
class RecordingDriver : public auren::UserDriver {
 public:
  std::vector<Received> received;

  void onPermissionRequest(std::shared_ptr<const auren::PermissionRequest> request,
                           auren::PermissionReply reply) override {
    add({"onPermissionRequest", {request.get()}, {}, [reply] { reply({}); }});
  }
  void onUserCheckStarted(auren::Cancellation cancel) override { add({"onUserCheckStarted", {}, {}, cancel}); }
  void onUpdateFound(std::shared_ptr<const auren::FoundItem> item, std::shared_ptr<const auren::UserUpdateState> state,
                     auren::ChoiceReply reply) override {
    // The choice is a placeholder: the sender's callback in the table test counts calls and
    // ignores the number.
    add({"onUpdateFound", {item.get(), state.get()}, {}, [reply] { reply(auren::Skip); }});
  }
  void onReleaseNotes(std::shared_ptr<const auren::ReleaseNotes> data) override {
    add({"onReleaseNotes", {data.get()}, {}, nullptr});
  }
  void onReleaseNotesFailed(auren::ErrorRef error) override {
    add({"onReleaseNotesFailed", {error.get()}, {}, nullptr});
  }
  void onUpdateNotFound(auren::ErrorRef error, auren::Acknowledgement acknowledge) override {
    add({"onUpdateNotFound", {error.get()}, {}, acknowledge});
  }
  void onUpdaterError(auren::ErrorRef error, auren::Acknowledgement acknowledge) override {
    add({"onUpdaterError", {error.get()}, {}, acknowledge});
  }
  void onDownloadStarted(auren::Cancellation cancel) override { add({"onDownloadStarted", {}, {}, cancel}); }
  void onDownloadExpectedLength(std::uint64_t length) override {
    // Lengths become doubles so that lengths, progress and flags share one vector; whole numbers
    // up to 2^53 survive this exactly.
    add({"onDownloadExpectedLength", {}, {static_cast<double>(length)}, nullptr});
  }
  void onDownloadReceived(std::uint64_t length) override {
    add({"onDownloadReceived", {}, {static_cast<double>(length)}, nullptr});
  }
  void onExtractionStarted() override { add({"onExtractionStarted", {}, {}, nullptr}); }
  void onExtractionProgress(double progress) override { add({"onExtractionProgress", {}, {progress}, nullptr}); }
  void onReadyToInstall(auren::ChoiceReply reply) override {
    add({"onReadyToInstall", {}, {}, [reply] { reply(auren::Install); }});
  }
  void onInstalling(bool applicationTerminated, auren::RetryTermination retry) override {
    // A bool is recorded as 1.0 or 0.0, and the table rows list their expected values in the same
    // form.
    add({"onInstalling", {}, {applicationTerminated ? 1.0 : 0.0}, retry});
  }
  void onInstalledAndRelaunched(bool relaunched, auren::Acknowledgement acknowledge) override {
    add({"onInstalledAndRelaunched", {}, {relaunched ? 1.0 : 0.0}, acknowledge});
  }
  void onDismissInstallation() override { add({"onDismissInstallation", {}, {}, nullptr}); }

 protected:
  void add(Received call) { received.push_back(std::move(call)); }
};

// Adds the optional interface that the plain recorder lacks, so the tests can try the wrapper with
// an inner driver of either kind.
class FrontDriver final : public RecordingDriver, public auren::BringsToFront {
 public:
  void onBringToFront() override { add({"onBringToFront", {}, {}, nullptr}); }
};

// What a test hands over, to compare with what the inner driver got.
struct Sent {
  // Owning pointers keep the sent objects alive until the comparison, so an address cannot be
  // reused by a copy and match by accident.
  std::vector<std::shared_ptr<const void>> objects;
  std::vector<double> values;
  int callbackCalls = 0;
  bool hasCallback = false;

  template <class T>
  std::shared_ptr<const T> object(T value = {}) {
    auto made = std::make_shared<const T>(std::move(value));
    // Order matters: objects are listed as they are made, and that must equal the order in which
    // the recorder lists them.
    objects.push_back(made);
    return made;
  }
  std::function<void()> callback() {
    hasCallback = true;
    // Captures this object's address, so it must neither move nor be destroyed while a callback
    // may still be called.
    return [this] { ++callbackCalls; };
  }
  auren::ChoiceReply choice() {
    // Marks that a callback was sent, so the test knows it may call the recorded one.
    hasCallback = true;
    return [this](int) { ++callbackCalls; };
  }
  std::vector<const void*> identities() const {
    std::vector<const void*> raw;
    for (const auto& o : objects) raw.push_back(o.get());
    return raw;
  }
};

struct Row {
  const char* name;
  // True when the auto-accept flag must be clear after this notification, whatever it was before.
  bool clearsFlag;
  // A plain function pointer is enough because the row lambdas capture nothing.
  void (*send)(auren::UserDriver&, Sent&);
};

// Every notification the wrapper passes on; the found update here is
// information-only, so it is passed on whatever the flag says.
const Row rows[] = {
    {"onPermissionRequest", false,
     [](auren::UserDriver& d, Sent& s) {
       // The counting callback takes no argument, so it is wrapped to match the reply's signature;
       // the response itself is dropped.
       auto reply = s.callback();
       d.onPermissionRequest(s.object<auren::PermissionRequest>(), [reply](auren::PermissionResponse) { reply(); });
     }},
    {"onUserCheckStarted", false, [](auren::UserDriver& d, Sent& s) { d.onUserCheckStarted(s.callback()); }},
    {"onUpdateFound", true,
     [](auren::UserDriver& d, Sent& s) {
       // Made in its own statement, ahead of the state: as two arguments of one call they could be
       // evaluated in either order, and the recorded addresses might then be listed the wrong way
       // round.
       auto item = s.object(auren::FoundItem{"2.0", true});
       d.onUpdateFound(item, s.object<auren::UserUpdateState>(), s.choice());
     }},
    {"onReleaseNotes", false, [](auren::UserDriver& d, Sent& s) { d.onReleaseNotes(s.object<auren::ReleaseNotes>()); }},
    {"onReleaseNotesFailed", false,
     [](auren::UserDriver& d, Sent& s) { d.onReleaseNotesFailed(s.object(auren::Error{"notes"})); }},
    {"onUpdateNotFound", true,
     [](auren::UserDriver& d, Sent& s) { d.onUpdateNotFound(s.object(auren::Error{"none"}), s.callback()); }},
    {"onUpdaterError", true,
     [](auren::UserDriver& d, Sent& s) { d.onUpdaterError(s.object(auren::Error{"feed"}), s.callback()); }},
    {"onDownloadStarted", false, [](auren::UserDriver& d, Sent& s) { d.onDownloadStarted(s.callback()); }},
    {"onDownloadExpectedLength", false,
     [](auren::UserDriver& d, Sent& s) {
       // This is 2^40 + 3, so a length cut to 32 bits would arrive as 3 and fail.
       s.values = {1099511627779.0};
       d.onDownloadExpectedLength(1099511627779ULL);
     }},
    {"onDownloadReceived", false,
     [](auren::UserDriver& d, Sent& s) {
       s.values = {4096.0};
       d.onDownloadReceived(4096);
     }},
    {"onExtractionStarted", false, [](auren::UserDriver& d, Sent&) { d.onExtractionStarted(); }},
    {"onExtractionProgress", false,
     [](auren::UserDriver& d, Sent& s) {
       s.values = {0.25};
       d.onExtractionProgress(0.25);
     }},
    {"onReadyToInstall", false, [](auren::UserDriver& d, Sent& s) { d.onReadyToInstall(s.choice()); }},
    {"onInstalling", false,
     [](auren::UserDriver& d, Sent& s) {
       s.values = {1.0};
       // Sends true because a lost or defaulted flag would be recorded as 0.0 and show up.
       d.onInstalling(true, s.callback());
     }},
    {"onInstalledAndRelaunched", false,
     [](auren::UserDriver& d, Sent& s) {
       s.values = {1.0};
       d.onInstalledAndRelaunched(true, s.callback());
     }},
    {"onDismissInstallation", true, [](auren::UserDriver& d, Sent&) { d.onDismissInstallation(); }},
};

// A wrapper around a fresh recorder, with its log lines collected. The driver is declared last
// because its initializer uses the inner driver and its log callback writes to the vector, which
// thus outlives it. That callback holds this object's address, so it must not be copied.
struct Wrapped {
  std::shared_ptr<RecordingDriver> inner = std::make_shared<RecordingDriver>();
  std::vector<std::string> log;
  AutoAcceptUserDriver driver{inner, [this](std::string_view line) { log.emplace_back(line); }};
};

// Pairs each row with both flag states: 16 rows give 32 tests.
class PassedOn : public testing::TestWithParam<std::tuple<Row, bool>> {};

TEST_P(PassedOn, UnchangedWithCallbackUntouched) {
  const auto& [row, flag] = GetParam();
  Wrapped w;
  w.driver.setAutoAcceptFoundUpdate(flag);
  Sent sent;
  row.send(w.driver, sent);

  // Stops the test here on a mismatch, since the next line indexes the first element.
  ASSERT_EQ(w.inner->received.size(), 1u);
  const Received& got = w.inner->received[0];
  EXPECT_EQ(got.name, row.name);
  EXPECT_EQ(got.objects, sent.identities());
  EXPECT_EQ(got.values, sent.values);
  // Has to be checked before the recorded callback is called below, which raises the count to 1.
  EXPECT_EQ(sent.callbackCalls, 0) << "the wrapper answered by itself";
  if (sent.hasCallback) {
    got.callBack();
    EXPECT_EQ(sent.callbackCalls, 1) << "the inner driver did not get the caller's callback";
  }
  // With the flag set, onUpdateNotFound must leave it clear and onReleaseNotes must leave it set;
  // with the flag clear, both expect clear, so no notification may switch it on.
  EXPECT_EQ(w.driver.autoAcceptFoundUpdate(), flag && !row.clearsFlag);
  EXPECT_TRUE(w.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Notifications, PassedOn, testing::Combine(testing::ValuesIn(rows), testing::Bool()),
                         [](const auto& param) {
                           // Yields names such as onUpdateFound_FlagSet, which show the failing
                           // row and flag state at once.
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_FlagSet" : "_FlagClear");
                         });

// The one case where the wrapper keeps a notification to itself: the caller gets a single answer,
// the inner driver hears nothing, the flag is used up and one line is logged.
TEST(AutoAccept, InstallableUpdateWithFlagSetIsAnsweredWithInstall) {
  Wrapped w;
  w.driver.setAutoAcceptFoundUpdate(true);
  std::vector<int> choices;
  w.driver.onUpdateFound(std::make_shared<const auren::FoundItem>(auren::FoundItem{"2.0", false}),
                         std::make_shared<const auren::UserUpdateState>(),
                         [&](int choice) { choices.push_back(choice); });

  // Compares with the number itself, so a changed numeric value of the choice would fail here.
  EXPECT_EQ(choices, std::vector<int>{1});
  EXPECT_TRUE(w.inner->received.empty());
  EXPECT_FALSE(w.driver.autoAcceptFoundUpdate());
  EXPECT_EQ(w.log, std::vector<std::string>{"[auren-bridge] auto-accepting found update (install now path)"});
}

TEST(AutoAccept, InstallableUpdateWithFlagClearIsShown) {
  Wrapped w;
  int calls = 0;
  auto item = std::make_shared<const auren::FoundItem>(auren::FoundItem{"2.0", false});
  w.driver.onUpdateFound(item, std::make_shared<const auren::UserUpdateState>(), [&](int) { ++calls; });

  ASSERT_EQ(w.inner->received.size(), 1u);
  // Compares addresses: the inner driver must get the caller's own item, not an equal copy.
  EXPECT_EQ(w.inner->received[0].objects.front(), item.get());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(w.log.empty());
}

// Set for one check: consumed by the first found update, or cleared by an
// outcome without one, so the next found update is shown.
TEST(AutoAccept, FlagIsOneShot) {
  auto found = [](AutoAcceptUserDriver& driver, std::vector<int>& choices) {
    driver.onUpdateFound(std::make_shared<const auren::FoundItem>(auren::FoundItem{"2.0", false}),
                         std::make_shared<const auren::UserUpdateState>(),
                         [&choices](int choice) { choices.push_back(choice); });
  };
  Wrapped w;
  std::vector<int> choices;
  w.driver.setAutoAcceptFoundUpdate(true);
  found(w.driver, choices);
  // The first call used up the flag, so this one is forwarded: choices still holds one entry and
  // the recorder gets its first call.
  found(w.driver, choices);
  EXPECT_EQ(choices, std::vector<int>{1});
  ASSERT_EQ(w.inner->received.size(), 1u);
  EXPECT_EQ(w.inner->received[0].name, "onUpdateFound");

  w.driver.setAutoAcceptFoundUpdate(true);
  // Clears the flag without answering a choice, and is itself forwarded as the second recorded
  // call.
  w.driver.onUpdateNotFound(std::make_shared<const auren::Error>(), [] {});
  found(w.driver, choices);
  EXPECT_EQ(choices, std::vector<int>{1});
  // One update shown in the first half, then the not-found notice and the update after it.
  EXPECT_EQ(w.inner->received.size(), 3u);
}

// The wrapper has already been built around the first recorder, so an empty record there and one
// call in the other show that it does not keep using the old one.
TEST(AutoAccept, ReplacedInnerDriverTakesEffectAtOnce) {
  Wrapped w;
  auto other = std::make_shared<RecordingDriver>();
  w.driver.setInner(other);
  w.driver.onExtractionStarted();
  EXPECT_TRUE(w.inner->received.empty());
  ASSERT_EQ(other->received.size(), 1u);
  EXPECT_EQ(other->received[0].name, "onExtractionStarted");
}

// The inner driver is handed over as a plain user driver, so the wrapper has to discover the extra
// interface on the object itself.
TEST(BringToFront, PassedOnToAnInnerDriverThatImplementsIt) {
  auto inner = std::make_shared<FrontDriver>();
  AutoAcceptUserDriver driver(inner, [](std::string_view) {});
  driver.onBringToFront();
  ASSERT_EQ(inner->received.size(), 1u);
  EXPECT_EQ(inner->received[0].name, "onBringToFront");
}

// The call must be harmless without the interface, and must not use up the flag: a pending
// auto-accept is still set afterwards.
TEST(BringToFront, NothingHappensWhenTheInnerDriverLacksIt) {
  Wrapped w;
  w.driver.setAutoAcceptFoundUpdate(true);
  w.driver.onBringToFront();
  EXPECT_TRUE(w.inner->received.empty());
  EXPECT_TRUE(w.driver.autoAcceptFoundUpdate());
}

}  // namespace
}  // namespace pendra::bridge
