// orva_search_stop: stops every audit search task listed in the audit
// search-task database, as many as it can.
//
// Command line: orva_search_stop (arguments are ignored).
// Output: none; failures go to the mail log as
// "<source>:<line> [<pid>,<euid>] orva_search_stop:  <message>".
// Exit status: 0 when every listed task was stopped (also when none is
// listed); 1 when the database does not exist or cannot be read, or a task
// could not be stopped.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/audit.h"

namespace {

namespace audit = brevantserver::audit;

#define SEARCH_LOG(message)                                                                          \
  MAILLOG(LOG_ERROR_LEVEL, "[%d,%u] %s:  %s", static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), \
          audit::sdk::GetProcessName().c_str(), std::string(message).c_str())

}  // namespace

int main() {
  if (!audit::sdk::Exist(audit::path::SearchTaskDB())) return 1;
  bool failed = false;
  try {
    std::unique_ptr<audit::db::SearchTaskDB> database = audit::db::Provider::Instance().Get<audit::db::SearchTaskDB>();
    std::vector<audit::record::SearchTask> tasks = database->List(audit::db::ListModifier());
    for (const audit::record::SearchTask& task : tasks) {
      try {
        audit::control::SearchTaskControl::Stop(task.id);
      } catch (const std::runtime_error&) {
        SEARCH_LOG("failed to stop search task: " + std::to_string(task.id));
        failed = true;
      }
    }
  } catch (const std::runtime_error&) {
    SEARCH_LOG("stop all failed");
    return 1;
  }
  return failed ? 1 : 0;
}
