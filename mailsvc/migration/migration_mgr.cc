// The migration manager over the store and the platform.
//
// Store records (values are JSON objects):
//   migration/task/<name>  the task, written by the administration back end:
//       {"general": {"scheduled": true, "schedule": 1270230},
//        "user": "alice", "host": "imap.old.example", "port": 993,
//        "remote_user": "alice@old.example"}
//     The schedule value is week days (bit 0 Sunday ... bit 6 Saturday) times
//     10000 plus hour times 100 plus minute: 1270230 is every day at 02:30.
//   migration/run/<name>   the task's running copy process:
//       {"pid": 4242, "start_time": 123456}
//     A recorded pid is only signalled while it is still doveadm started at
//     that time; the program is never taken from the record.
//   migration/master_user  "on" while migrations may log in as the IMAP
//                          master user, "off" once switched off.
//
// A task copies the mailbox of its remote account into the local user's with
// Dovecot's "doveadm backup -R" over imapc. Task names are letters, digits,
// ".", "_" and "-" (not first): a name goes on the scheduler's command line.
#include "common/mailsvc/migration_mgr.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <jsoncpp/json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "common/platform/orva_schedule.h"
#include "common/tool_frame.h"
#include "platform/proc_identity.h"
#include "platform/process.h"

namespace ORVA {
namespace BREVANT_SERVER {
namespace {

const char kDoveadm[] = "/var/packages/Brevant-Server/target/bin/doveadm";
const char kMigrationCtl[] = "/var/packages/Brevant-Server/target/bin/orva_migration_ctl";
const char kTaskPrefix[] = "migration/task/";
const char kRunPrefix[] = "migration/run/";
const char kMasterUserKey[] = "migration/master_user";
constexpr long kLeaseSeconds = 60;
// How long a stopped copy process may take to end before it is killed.
constexpr int kStopGraceMs = 5000;

bool ValidTaskName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '-') return false;
  for (char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return name != "." && name != "..";
}

bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, &errors) && value->isObject();
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A text member of a record; empty when it is missing or not a text.
std::string TextField(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isString() ? value.asString() : "";
}

// Reads the task record of name. 0, negative when there is no such task or
// the record does not parse (logged).
int ReadTask(const std::string& name, Json::Value* task) {
  if (!ValidTaskName(name)) {
    MAILLOG(LOG_ERROR_LEVEL, "invalid migration task name [%s]", name.c_str());
    return -1;
  }
  std::string text;
  int rc = mailsvc::BackendStore().Get(kTaskPrefix + name, &text);
  if (rc == mailsvc::kStoreNotFound) {
    MAILLOG(LOG_ERROR_LEVEL, "no migration task [%s]", name.c_str());
    return -1;
  }
  if (rc < 0) return -1;
  if (!ParseJson(text, task)) {
    MAILLOG(LOG_ERROR_LEVEL, "migration task [%s] is damaged", name.c_str());
    return -1;
  }
  return 0;
}

// The copy process recorded for a task.
struct Run {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// The recorded run of name: 1 with *run filled, 0 when none is recorded,
// negative when the store fails.
int ReadRun(const std::string& name, Run* run) {
  std::string text;
  int rc = mailsvc::BackendStore().Get(kRunPrefix + name, &text);
  if (rc == mailsvc::kStoreNotFound) return 0;
  if (rc < 0) return -1;
  Json::Value value;
  if (!ParseJson(text, &value) || !value["pid"].isInt() || value["pid"].asInt() <= 0 ||
      !value["start_time"].isUInt64()) {
    MAILLOG(LOG_ERROR_LEVEL, "run record of migration task [%s] is damaged", name.c_str());
    return 0;  // nothing that can be signalled safely
  }
  run->pid = static_cast<pid_t>(value["pid"].asInt());
  run->start_time = value["start_time"].asUInt64();
  return 1;
}

// 1 when the recorded process of name is still the task's copy process.
int RunIsAlive(const Run& run) { return orva_platform::ProcessIsProgram(run.pid, kDoveadm, run.start_time); }

// Holds the task's lease while it lives, so that a start and a stop of one
// task never interleave.
class TaskLease {
 public:
  explicit TaskLease(const std::string& name)
      : name_("migration/" + name), owner_("pid:" + std::to_string(getpid())) {
    held_ = mailsvc::BackendStore().AcquireLease(name_, owner_, kLeaseSeconds) == 1;
    if (!held_) MAILLOG(LOG_ERROR_LEVEL, "migration task [%s] is busy", name.c_str());
  }
  ~TaskLease() {
    if (held_) mailsvc::BackendStore().ReleaseLease(name_, owner_);
  }
  bool held() const { return held_; }

 private:
  std::string name_, owner_;
  bool held_ = false;
};

// Ends the task's recorded copy process, if it still runs, and removes the
// record. Only a process that is still the recorded one is signalled: a
// stale pid (the copy ended, the pid reused) is left alone.
int StopRun(const std::string& name) {
  Run run;
  int found = ReadRun(name, &run);
  if (found < 0) return -1;
  if (found == 1 && orva_platform::EndProcessIfProgram(run.pid, kDoveadm, run.start_time, kStopGraceMs) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot stop migration task [%s] (pid %d)", name.c_str(), static_cast<int>(run.pid));
    return -1;
  }
  return mailsvc::BackendStore().Delete(kRunPrefix + name) < 0 ? -1 : 0;
}

// The scheduler's command line of a task.
std::string ScheduleCommand(const std::string& name) {
  return std::string(kMigrationCtl) + " start " + name;
}

// The names of every task in the store. 0, negative on failure.
int TaskNames(std::vector<std::string>* names) {
  std::map<std::string, std::string> records;
  if (mailsvc::BackendStore().List(kTaskPrefix, &records) < 0) return -1;
  names->clear();
  for (const auto& record : records) {
    std::string name = record.first.substr(strlen(kTaskPrefix));
    if (ValidTaskName(name)) names->push_back(name);
  }
  return 0;
}

}  // namespace

int MigrationMgr::startTask(const std::string& task) {
  Json::Value record;
  if (ReadTask(task, &record) < 0) return -1;
  TaskLease lease(task);
  if (!lease.held()) return -1;
  Run run;
  int found = ReadRun(task, &run);
  if (found < 0) return -1;
  if (found == 1 && RunIsAlive(run) == 1) {
    MAILLOG(LOG_ERROR_LEVEL, "migration task [%s] is already running", task.c_str());
    return -1;
  }
  std::string user = TextField(record, "user"), host = TextField(record, "host");
  std::string remote_user = TextField(record, "remote_user");
  const Json::Value& port = record.get("port", 993);
  if (user.empty() || host.empty() || remote_user.empty() || !port.isIntegral() || port.asInt64() < 1 ||
      port.asInt64() > 65535) {
    MAILLOG(LOG_ERROR_LEVEL, "migration task [%s] lacks its user, host, remote user or port", task.c_str());
    return -1;
  }
  // The master user must be on before the copy logs in.
  if (mailsvc::BackendStore().Put(kMasterUserKey, "on") < 0) return -1;
  std::string host_option = "imapc_host=" + host;
  std::string port_option = "imapc_port=" + std::to_string(port.asInt64());
  std::string user_option = "imapc_user=" + remote_user;
  const char* argv[] = {"doveadm", "-o", host_option.c_str(), "-o", port_option.c_str(),
                        "-o",      user_option.c_str(), "backup", "-R", "-u", user.c_str(),
                        "imapc:",  nullptr};
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = orva_platform::StartProcess(kDoveadm, argv, null_fd, null_fd);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot start migration task [%s]", task.c_str());
    return -1;
  }
  Json::Value value;
  value["pid"] = static_cast<Json::Int64>(pid);
  value["start_time"] = static_cast<Json::UInt64>(orva_platform::ProcessStartTime(pid));
  if (mailsvc::BackendStore().Put(kRunPrefix + task, WriteJson(value)) < 0) {
    // A copy nobody can find again must not go on.
    kill(pid, SIGTERM);
    return -1;
  }
  return 0;
}

int MigrationMgr::stopTask(const std::string& task) {
  Json::Value record;
  if (ReadTask(task, &record) < 0) return -1;
  TaskLease lease(task);
  if (!lease.held()) return -1;
  return StopRun(task);
}

int MigrationMgr::stopAllTask() {
  std::vector<std::string> names;
  if (TaskNames(&names) < 0) return -1;
  int result = 0;
  for (const std::string& name : names) {
    TaskLease lease(name);
    if (!lease.held() || StopRun(name) < 0) result = -1;
  }
  return result;
}

int MigrationMgr::disableMasterUser(const std::string& task) {
  std::vector<std::string> names;
  if (TaskNames(&names) < 0) return -1;
  for (const std::string& name : names) {
    if (!task.empty() && name == task) continue;  // the caller's own task is ending
    Run run;
    int found = ReadRun(name, &run);
    if (found < 0) return -1;
    if (found == 1 && RunIsAlive(run) == 1) return 0;  // still needed
  }
  return mailsvc::BackendStore().Put(kMasterUserKey, "off") < 0 ? -1 : 0;
}

int MigrationMgr::removeMigrationSchedule(const std::string& task) {
  std::vector<std::string> names;
  if (task.empty()) {
    if (TaskNames(&names) < 0) return -1;
  } else if (ValidTaskName(task)) {
    names.push_back(task);
  } else {
    MAILLOG(LOG_ERROR_LEVEL, "invalid migration task name [%s]", task.c_str());
    return -1;
  }
  int result = 0;
  for (const std::string& name : names) {
    // The scheduler's entries are root's.
    ENTERCriticalSection;
    if (ORVAScheduleRemove(ScheduleCommand(name).c_str()) < 0) result = -1;
    LEAVECriticalSection;
  }
  return result;
}

int MigrationMgr::listAllTask(std::list<std::string>& tasks, const std::string& filter) {
  std::vector<std::string> names;
  if (TaskNames(&names) < 0) return -1;
  tasks.clear();
  for (const std::string& name : names) {
    if (filter.empty() || name == filter) tasks.push_back(name);
  }
  return 0;
}

int MigrationMgr::addMigrationSchedule(std::string task, const long& schedule) {
  if (!ValidTaskName(task)) {
    MAILLOG(LOG_ERROR_LEVEL, "invalid migration task name [%s]", task.c_str());
    return -1;
  }
  ORVA_SCHEDULE record;
  memset(&record, 0, sizeof(record));
  record.week_days = static_cast<int32_t>(schedule / 10000);
  record.hour = static_cast<int32_t>(schedule / 100 % 100);
  record.minute = static_cast<int32_t>(schedule % 100);
  std::string command = ScheduleCommand(task);
  if (schedule < 0 || command.size() >= sizeof(record.command)) {
    MAILLOG(LOG_ERROR_LEVEL, "bad schedule %ld of migration task [%s]", schedule, task.c_str());
    return -1;
  }
  memcpy(record.command, command.c_str(), command.size() + 1);
  ENTERCriticalSection;
  int rc = ORVAScheduleSet(&record, 0);
  LEAVECriticalSection;
  return rc;
}

MigrationTask::MigrationTask(const std::string& name) : name_(name) {}

int MigrationTask::loadGeneral(GeneralSetting& setting) {
  Json::Value record;
  if (ReadTask(name_, &record) < 0) return -1;
  const Json::Value& general = record["general"];
  if (!general.isObject() || !general["scheduled"].isBool() || !general["schedule"].isInt64()) {
    MAILLOG(LOG_ERROR_LEVEL, "migration task [%s] has no general settings", name_.c_str());
    return -1;
  }
  setting.scheduled = general["scheduled"].asBool();
  setting.schedule = static_cast<long>(general["schedule"].asInt64());
  return 0;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
