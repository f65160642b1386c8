// The moments between the steps of an update's install, where a test may act (end the
// process) to show that an install cut short at any of them leaves a complete app.
#pragma once

namespace lumenote::updater {

// In the order an install reaches them.
enum class Step {
  kEntryUnpacked,   // one more archive entry is on disk (once per entry)
  kUnpacked,        // the update is complete in its extraction folder
  kBackupPrepared,  // the backup folder names its installed path; the app is still in place
  kMovedAside,      // the app is in the backup folder; nothing is at the installed path
  kMovedIntoPlace,  // the update is at the installed path; the old app is still in the backup
  kExchanged,       // the update is at the installed path; the old app is in the extraction folder
  kEntrySwapped,    // one more entry of the installed folder traded places (once per entry)
  kCleanedUp,       // the backup folder (or the old app after an exchange) is gone
};

// Lets a test act (end the process) between steps; production passes nullptr.
class StepHook {
 public:
  virtual ~StepHook() = default;
  virtual void at(Step step) = 0;
};

}  // namespace lumenote::updater
