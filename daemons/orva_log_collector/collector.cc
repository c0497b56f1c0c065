/*
 * Drives the log collector daemon. Each pass first writes output left over from before, rotates
 * the plain mail log when its day has passed, then reads up to kPassBytes from each followed log.
 * Postfix lines become plain lines plus mail and security events through the tracker; Dovecot
 * lines become security events only. The state is saved with the output pending before it is
 * written and again after, so a stop or failure at any point leaves the output either written or
 * recorded for the next pass.
 */
#include "daemons/orva_log_collector/collector.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/log_line.h"
#include "common/mailsvc/timeutil.h"
#include "common/orva_log.h"
#include "daemons/orva_log_collector/syslog_line.h"
#include "platform/file_replace.h"

namespace {

// Input taken from each log per pass, so a long backlog is written (and
// the state saved) in steps.
constexpr size_t kPassBytes = 1024 * 1024;
// A message not named for this long has ended unseen (Postfix gives up on
// a message after 5 days by default).
constexpr time_t kOpenMessageMaxAge = 7 * 86400;
// Pause of 0.5 s taken only after a pass that found nothing to do.
constexpr unsigned kIdleSleepUs = 500 * 1000;

// Produces compact single-line JSON with non-ASCII text written as UTF-8 rather than escaped, so
// each event takes exactly one output line.
std::string JsonLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value SaveBatch(const OutputBatch& batch) {
  Json::Value saved(Json::objectValue);
  saved["maillog"] = batch.maillog;
  saved["mail"] = Json::Value(Json::arrayValue);
  for (const std::string& line : batch.mail) saved["mail"].append(line);
  saved["security"] = Json::Value(Json::arrayValue);
  for (const std::string& line : batch.security) saved["security"].append(line);
  saved["done"] = Json::Value(Json::arrayValue);
  for (bool part : batch.done) saved["done"].append(part);
  return saved;
}

// Resets the batch first, so absent keys leave empty parts. Saved "done" flags beyond
// OutputBatch::kParts are ignored, and missing ones keep their default.
void LoadBatch(const Json::Value& saved, OutputBatch* batch) {
  *batch = OutputBatch();
  if (!saved.isObject()) return;
  batch->maillog = saved.get("maillog", "").asString();
  for (const Json::Value& line : saved["mail"]) batch->mail.push_back(line.asString());
  for (const Json::Value& line : saved["security"]) batch->security.push_back(line.asString());
  for (int i = 0; i < OutputBatch::kParts && i < static_cast<int>(saved["done"].size()); ++i) {
    batch->done[i] = saved["done"][i].asBool();
  }
}

}  // namespace

Collector::Collector(const CollectorPaths& paths)
    : Daemon(paths.pid_file),
      paths_(paths),
      postfix_(paths.postfix_log),
      dovecot_(paths.dovecot_log),
      output_(paths.log_dir) {
  // Zeroing the buffer and passing one byte less keeps the name NUL-terminated even when it is
  // cut; on failure host_ stays empty.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) host_ = name;
}

int Collector::Run() {
  if (Daemonize() < 0) return -1;
  // A damaged state file stops the start. The daemon then ends without ReportReady, so the
  // starting process exits 255.
  if (LoadState() != 0) {
    if (OwnsPidFile()) unlink(pid_file_.c_str());
    return -1;
  }
  ReportReady();
  MAILLOG(LOG_NOTE_LEVEL, "following %s and %s", paths_.postfix_log.c_str(), paths_.dovecot_log.c_str());
  while (g_running) {
    // A backlog is read pass after pass with no pause; the loop sleeps only when a pass did
    // nothing and no stop was asked for.
    if (!Pass() && g_running) usleep(kIdleSleepUs);
  }
  int result = SaveState();
  if (OwnsPidFile()) unlink(pid_file_.c_str());
  return result == 0 ? 0 : -1;
}

int Collector::LoadState() {
  std::ifstream file(paths_.state_file);
  Json::Value state(Json::objectValue);
  // A missing state file means a fresh start. Each followed file then gets inode 0 and offset 0,
  // and Resume reads it from its start.
  if (file) {
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, file, &state, &errors) || !state.isObject()) {
      MAILLOG(LOG_ERROR_LEVEL, "state file %s is damaged: %s", paths_.state_file.c_str(), errors.c_str());
      return -1;
    }
  }
  for (FollowedFile* followed : {&postfix_, &dovecot_}) {
    const Json::Value& saved = state["files"][followed->path()];
    followed->Resume(static_cast<ino_t>(saved.get("inode", 0).asUInt64()),
                     static_cast<off_t>(saved.get("offset", 0).asInt64()));
  }
  tracker_.Load(state["open"]);
  LoadBatch(state["pending"], &batch_);
  maillog_day_ = static_cast<time_t>(state.get("maillog_day", 0).asInt64());
  struct stat st;
  // With no saved day but an existing plain log, that log's modification day is used, so a log
  // left from an earlier day is still rotated.
  if (maillog_day_ == 0 && stat(output_.Path(MAIL_PLAIN_LOG_NAME).c_str(), &st) == 0) {
    maillog_day_ = getRoundTime(st.st_mtime, 86400);
  }
  return 0;
}

int Collector::SaveState() {
  Json::Value state(Json::objectValue);
  for (const FollowedFile* followed : {&postfix_, &dovecot_}) {
    Json::Value& saved = state["files"][followed->path()];
    saved["inode"] = static_cast<Json::UInt64>(followed->inode());
    saved["offset"] = static_cast<Json::Int64>(followed->offset());
  }
  state["open"] = tracker_.Save();
  state["maillog_day"] = static_cast<Json::Int64>(maillog_day_);
  // "pending" is written only when output is waiting.
  if (!batch_.Empty()) state["pending"] = SaveBatch(batch_);
  std::string text = JsonLine(state) + "\n";
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = 0600;
  options.sync_folder = true;
  orva_platform::FileReplacement replacement;
  if (replacement.Open(paths_.state_file.c_str(), options) != 0 ||
      replacement.WriteAll(text.data(), text.size()) != 0 || replacement.Commit() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot save the state in %s", paths_.state_file.c_str());
    return -1;
  }
  return 0;
}

bool Collector::Pass() {
  time_t now = time(nullptr);
  // Output that could not be written before comes first, alone.
  if (!batch_.Empty()) {
    if (output_.Write(&batch_) != 0) {
      SaveState();
      return false;
    }
    batch_ = OutputBatch();
    SaveState();
  }
  time_t today = getRoundTime(now, 86400);
  // Rotates only a day that is recorded and already over. On failure maillog_day_ is kept and
  // rotation is retried on the next pass; after success the day is set again by the first new
  // plain lines.
  if (maillog_day_ != 0 && maillog_day_ < today && output_.RotateMaillog(maillog_day_) == 0) {
    maillog_day_ = 0;
    SaveState();
  }

  std::vector<std::string> lines;
  postfix_.ReadLines(&lines, kPassBytes);
  // Both logs share one vector; the first postfix_lines entries are Postfix's and the rest
  // Dovecot's.
  size_t postfix_lines = lines.size();
  dovecot_.ReadLines(&lines, kPassBytes);
  if (lines.empty()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i < postfix_lines) {
      HandlePostfixLine(lines[i], now);
    } else {
      HandleDovecotLine(lines[i], now);
    }
  }
  tracker_.Expire(now, kOpenMessageMaxAge);
  if (!batch_.maillog.empty() && maillog_day_ == 0) maillog_day_ = today;
  // Saved with the output pending first: a stop or crash from here on
  // writes it after the restart instead of reading the lines again.
  if (SaveState() != 0) return true;
  // A failed write leaves the batch pending, and the save that follows records it.
  if (!batch_.Empty() && output_.Write(&batch_) == 0) batch_ = OutputBatch();
  SaveState();
  return true;
}

void Collector::HandlePostfixLine(const std::string& line, time_t now) {
  SyslogLine parsed;
  // A line that does not parse is dropped entirely, even from the plain log.
  if (!ParseSyslogLine(line, now, &parsed)) return;  // not a log line: ignored
  batch_.maillog += ClassicForm(line, parsed) + "\n";
  LogEvents events;
  tracker_.Feed(parsed, &events);
  for (const Json::Value& event : events.mail) batch_.mail.push_back(JsonLine(event));
  for (const Json::Value& event : events.security) batch_.security.push_back(JsonLine(event));
}

// Dovecot lines add nothing to the plain mail log, only security events.
void Collector::HandleDovecotLine(const std::string& line, time_t now) {
  SyslogLine parsed;
  Json::Value event;
  if (ParseDovecotLine(line, now, &parsed) && DovecotSecurityEvent(parsed, host_, &event)) {
    batch_.security.push_back(JsonLine(event));
  }
}
