// orva_migration_ctl: the command-line face of the mail-migration manager.
// It starts and stops migration tasks, removes and restores their
// schedules, and switches off the IMAP master user that migrations use.
//
// Command line: orva_migration_ctl <start <task_name>|stop <task_name>|
//   stop_all|stop_master_user|remove_all_schedule|restore_all_schedule>
// Started as root; every command runs with the effective ids of the service
// account "Brevant-Server" (root stays the real id).
// Output: the usage text on standard output for a bad command line.
// Exit status: 0 when the manager's call succeeded, 1 otherwise and after
// the usage text.
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/migration_mgr.h"
#include "common/tool_frame.h"

namespace {

using ORVA::BREVANT_SERVER::GeneralSetting;
using ORVA::BREVANT_SERVER::MigrationMgr;
using ORVA::BREVANT_SERVER::MigrationTask;

const char kServiceAccount[] = "Brevant-Server";

void usage() {
  printf("orva_migration_ctl <start <task_name>|stop <task_name>|stop_all|stop_master_user|"
         "remove_all_schedule|restore_all_schedule>\n");
  printf("\tstart<task_name> - start the task if it exists\n");
  printf("\tstop<task_name> - stop the task if it exists\n");
  printf("\tstop_all - stop all task\n");
  printf("\tstop_master_user - stop dovecot master user if necessary\n");
  printf("\tremove_all_schedule - remove all migration schedule task\n");
  printf("\trestore_all_schedule - restore all migration schedule task\n");
}

// Makes the scheduler entry of every scheduled task again. 0, also when some
// tasks failed (logged); -1 when the tasks cannot be listed.
int restoreAllSchedule() {
  std::list<std::string> tasks;
  if (MigrationMgr::listAllTask(tasks, "") < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to list tasks");
    return -1;
  }
  for (const std::string& name : tasks) {
    MigrationTask task(name);
    GeneralSetting setting;
    if (task.loadGeneral(setting) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "failed to load general setting of task [%s]", name.c_str());
      continue;
    }
    if (setting.scheduled && MigrationMgr::addMigrationSchedule(name, setting.schedule) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "failed to add schdule task for task [%s]", name.c_str());
    }
  }
  return 0;
}

// The manager's result for the command, or 1 after the usage text.
int runCommand(int argc, char** argv) {
  const std::string command = argv[1];
  if (command == "start" || command == "stop") {
    if (argc != 3) {
      usage();
      return 1;
    }
    return command == "start" ? MigrationMgr::startTask(argv[2]) : MigrationMgr::stopTask(argv[2]);
  }
  if (command == "stop_all") return MigrationMgr::stopAllTask();
  if (command == "stop_master_user") return MigrationMgr::disableMasterUser("");
  if (command == "remove_all_schedule") return MigrationMgr::removeMigrationSchedule("");
  if (command == "restore_all_schedule") return restoreAllSchedule();
  usage();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    usage();
    return 1;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  if (mailUGidGet(kServiceAccount, uid, gid) < 0) return 1;
  if (orva::StartAsAccount(uid, gid, true) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to change egid and euid to Brevant-Server");
    return 1;
  }
  return runCommand(argc, argv) == 0 ? 0 : 1;
}
