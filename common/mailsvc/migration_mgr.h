// The mail-migration manager of the mail-service library: named tasks that
// copy mailboxes from other mail servers, their schedules, and the IMAP
// master user the migrations log in with.
#pragma once

#include <list>
#include <string>

namespace ORVA {
namespace BREVANT_SERVER {

// The general settings of one migration task.
struct GeneralSetting {
  bool scheduled = false;  // the task runs on a schedule
  long schedule = 0;       // the schedule value handed to addMigrationSchedule
};

// Every operation acts on the package's one set of migration tasks.
class MigrationMgr {
 public:
  // Starts the task named `task`. 0 on success, negative when it does not
  // exist or cannot start.
  static int startTask(const std::string& task);
  // Stops the task named `task`. 0 on success, negative on failure.
  static int stopTask(const std::string& task);
  // Stops every running task. 0 on success, negative on failure.
  static int stopAllTask();
  // Switches the IMAP master user off if no running migration needs it;
  // the tools pass the empty text. 0 on success, negative on failure.
  static int disableMasterUser(const std::string& task);
  // Removes the scheduler entries of the task, or of every task when `task`
  // is empty. 0 on success, negative on failure.
  static int removeMigrationSchedule(const std::string& task);
  // Fills `tasks` with the names of the tasks (every task when `filter` is
  // empty). 0 on success, negative on failure.
  static int listAllTask(std::list<std::string>& tasks, const std::string& filter);
  // Makes the scheduler entry of `task` with its schedule value. 0 on
  // success, negative on failure.
  static int addMigrationSchedule(std::string task, const long& schedule);

  MigrationMgr() = delete;
};

// One migration task, by name.
class MigrationTask {
 public:
  // Reads nothing until a call; a task that does not exist fails there.
  explicit MigrationTask(const std::string& name);
  // Reads the task's general settings into `setting`. 0 on success,
  // negative when the task or its settings cannot be read.
  int loadGeneral(GeneralSetting& setting);

 private:
  std::string name_;
};

}  // namespace BREVANT_SERVER
}  // namespace ORVA
