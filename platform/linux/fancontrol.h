#pragma once
// The kernel's fan controls under hwmon, and the modes the fans had before
// the daemon first took them, kept in a root-only folder so that whoever
// comes next (the daemon itself, a successor, `--restore` after a kill)
// can hand them back.
//
// One fan is steered in the first of the forms of fanControlForms() that
// it offers, writable; a fan with none of them stays read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

enum class FanControlForm { None, Target, ManualOutput, Pwm };

// A chip by what stays when hwmon numbers change: its stable name (see
// hwmonChip in platform/linux/hwmon.h, from its device's path) and its
// driver's name.
struct ChipIdentity {
  std::string path;
  std::string name;
  bool operator==(const ChipIdentity&) const = default;
};

struct FanControl {
  FanControlForm form = FanControlForm::None;
  std::string mode;   // fanN_target, fanN_manual or pwmN_enable: the file whose value says who drives the fan
  std::string level;  // fanN_output or pwmN; empty for the target form
  bool watchdog = false;  // the ThinkPad's kernel fan watchdog covers this fan
};

// The control of fan `channel` among the attributes in `dir` (a path
// ending in "/"); `names` lists the folder. Only files with a write bit count.
FanControl findFanControl(const std::string& dir, std::uint64_t channel, const std::vector<std::string>& names);

struct SavedMode;

// One form of control: how it is found, taken, steered and handed back.
// A new form is one row of fanControlForms().
struct FanControlRow {
  FanControlForm form;
  // The mode file's and the level file's names for a channel ("" for none).
  std::string (*modeName)(std::uint64_t channel);
  std::string (*levelName)(std::uint64_t channel);
  // Whether the mode file holds the fan's original to save before taking it;
  // where it does not, the firmware drives the fan until it is given a target.
  bool savesOriginal;
  // Takes the fan (nothing to write for a form without an original), and
  // whether it is taken now, so that a fan a driver put back is taken again.
  bool (*take)(const FanControl& c);
  bool (*taken)(const FanControl& c);
  // One step toward `rpm`, the fan turning at `speed` now (absent: unknown).
  bool (*steer)(const FanControl& c, double rpm, std::optional<double> speed);
  // What the fan had before it was taken, written back.
  bool (*handBack)(const FanControl& c, const SavedMode& saved);
};

// The forms, in the order a fan is tried for them:
//   target         fanN_target, an rpm setpoint that the driver holds
//                  (Apple-silicon Macs); 0 gives the fan back to firmware
//   manual/output  fanN_manual 0/1 and fanN_output in rpm (Intel Macs)
//   pwm            pwmN_enable 1 and a duty of 0-255 in pwmN, moved toward
//                  the rpm target one step per target written
const std::vector<FanControlRow>& fanControlForms();
// The row of a form; null for FanControlForm::None.
const FanControlRow* fanControlRow(FanControlForm form);

// The rest of the settings a process gives the controls.
struct FanControlSettings {
  std::string savedDir = "/run/pendra-fan";  // where the originals are kept
  std::string watchdogPath;                  // the ThinkPad's fan file; empty: none
};

// What one fan had before it was taken: the value of its mode file and,
// where there is one, of its level file.
struct SavedMode {
  std::string mode;  // the mode file's path when it was taken
  std::int64_t original = 0;
  std::optional<std::int64_t> level;
  // The chip the mode file is on: with it, the fan is its chip's file of the
  // mode file's name, wherever hwmon numbers the chip now. Without it (a
  // line from before chips were named), the path alone names the fan.
  ChipIdentity chip;
};

// One line a fan, "<original>\t<level or ->\t<path>\t<chip path>\t<chip name>"
// (the last two may be missing); anything malformed is passed over.
std::string encodeSavedModes(const std::vector<SavedMode>& modes);
// Whether a saved entry is the fan whose mode file is `mode` on `chip`: the
// same chip and mode file name where both name a chip, else the same path.
bool sameFan(const SavedMode& saved, std::string_view mode, const ChipIdentity& chip);
std::vector<SavedMode> parseSavedModes(std::string_view text);

// The file of saved modes in its folder. The folder must be a real folder
// of this user's that nobody else may write, and the file a regular file of
// this user's, never reached through a symbolic link; anything else is refused.
class SavedModes {
 public:
  explicit SavedModes(std::string dir) : dir_(std::move(dir)) {}
  // Nothing saved is an empty list; absent when the folder or the file is refused.
  std::optional<std::vector<SavedMode>> load();
  // Replaces the file as a whole (removed when the list is empty), synced
  // before this returns; false when it cannot be written.
  bool store(const std::vector<SavedMode>& modes);
  const std::string& dir() const { return dir_; }

 private:
  int openDir(bool create);
  std::string dir_;
};

// The next pwm duty for a fan at `duty` turning at `rpm` (absent when the
// speed cannot be read) to come nearer `target`: half-way toward the duty
// that would give the target if speed were proportional to duty, at most 32
// a step; a fan that stands still gets 16 more. Within 2% (at least 50 rpm)
// of the target the duty stays.
int nextDuty(int duty, std::optional<double> rpm, double target);

// Seconds the ThinkPad's watchdog is armed for while a fan is held: beyond
// the daemon's lease of 8 s and its one-second re-assertion, so the kernel
// ends a lease only when the daemon cannot.
inline constexpr int kWatchdogSeconds = 10;

// A regular file's whole text, opened without following a final symbolic
// link and without waiting on a FIFO; absent otherwise.
std::optional<std::string> readControl(const std::string& path);
std::optional<std::int64_t> readControlNumber(const std::string& path);
// Writes the text in one call to a regular file that exists, under the same rules.
bool writeControl(const std::string& path, std::string_view text);

}  // namespace pendra::platform::kernel
