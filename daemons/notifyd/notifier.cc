#include "daemons/notifyd/notifier.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_notify.h"
#include "common/tool_frame.h"
#include "common/package_paths.h"

namespace {

constexpr int kBlockSize = 128;
constexpr int kBacklog = 100;
constexpr int kWaitSeconds = 10;
// A connection that sends nothing for this long is closed, so that one
// silent client cannot hold up every other sender.
constexpr int kReceiveTimeoutSeconds = 10;
// And one connection is served for this long at most, however it trickles:
// the daemon serves one connection at a time.
constexpr int kConnectionDeadlineSeconds = 5;
// The store keeps one record per distinct text. A flood of distinct junk
// would grow it without end: at this many records, those older than a day
// (which decide nothing any more) are dropped, and when that is not enough
// the store is emptied as SIGHUP empties it.
constexpr long kMaxRecords = 10000;
constexpr size_t kBufferSize = 1024;
constexpr time_t kPeriodSeconds = 86400;
constexpr int kPlaceholderCapacity = 1024;
constexpr size_t kRealNameSize = 493;

constexpr char kQuotaTag[] = "BREVANT_SERVER_SENDER_QUOTA_EXCEED";
constexpr char kFlowTag[] = "BREVANT_SERVER_SENDER_FLOW_EXCEED";

struct HashFree {
  void operator()(OLIBC_SZHASH* hash) const { OLIBCSzHashFree(hash); }
};

datum Datum(const std::string& text) {
  datum d;
  d.dptr = const_cast<char*>(text.data());
  d.dsize = static_cast<int>(text.size());
  return d;
}

// A kind without a notification: a failed send that the notification
// service never saw.
constexpr int kUnknownKind = -2;

// Sends the notification of kind. 0, kUnknownKind, or negative when the
// notification service failed.
int SendNotification(const std::string& kind, const OLIBC_SZHASH* placeholders) {
  const char* tag = kind == "quota" ? kQuotaTag : kind == "flow" ? kFlowTag : nullptr;
  if (!tag) return kUnknownKind;
  return ORVASysNotifySendNotificationCustomized(tag, orva::kNotifyTextsDir, orva::kNotifyFilterFile, placeholders, 0);
}

}  // namespace

Notifier::Notifier(const std::string& pid_file) : Daemon(pid_file), store_(nullptr), socket_(-1) {}

Notifier::~Notifier() {
  if (socket_ >= 0) CloseSocket();
  CloseStore();
  if (OwnsPidFile()) unlink(pid_file_.c_str());
}

int Notifier::Run() {
  if (Daemonize() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "daemonize fail");
    return -1;
  }
  if (OpenStore() < 0) return -1;
  if (OpenSocket() < 0) return -1;
  ReportReady();
  while (g_running) {
    ServeOnce();
    if (g_reset) {
      // Serving without a store would lose the once-a-day rule: a store that
      // cannot be made again ends the daemon as one that cannot be opened
      // at the start does.
      if (ResetStore() < 0) return -1;
      g_reset = 0;
    }
  }
  CloseSocket();
  CloseStore();
  unlink(kNotifierStore);
  return unlink(pid_file_.c_str());
}

int Notifier::OpenStore() {
  store_ = gdbm_open(kNotifierStore, kBlockSize, GDBM_WRCREAT, 0644, nullptr);
  if (!store_) {
    MAILLOG(LOG_ERROR_LEVEL, "notifier db open fail: %s", strerror(errno));
    return -1;
  }
  gdbm_count_t count = 0;
  records_ = gdbm_count(store_, &count) == 0 ? static_cast<long>(count) : 0;
  return 0;
}

int Notifier::MakeRoomForARecord() {
  if (records_ < kMaxRecords) return 0;
  const int64_t now = time(nullptr);
  std::vector<std::string> expired;
  for (datum key = gdbm_firstkey(store_); key.dptr;) {
    datum record = gdbm_fetch(store_, key);
    int64_t last = 0;
    if (record.dptr && record.dsize == static_cast<int>(sizeof last)) memcpy(&last, record.dptr, sizeof last);
    free(record.dptr);
    if (now - last >= kPeriodSeconds) expired.emplace_back(key.dptr, static_cast<size_t>(key.dsize));
    datum next = gdbm_nextkey(store_, key);
    free(key.dptr);
    key = next;
  }
  for (const std::string& text : expired) {
    if (gdbm_delete(store_, Datum(text)) == 0) --records_;
  }
  if (records_ < kMaxRecords) return 0;
  MAILLOG(LOG_ERROR_LEVEL, "notifier store holds %ld records of the last day, emptied", records_);
  return ResetStore();
}

int Notifier::ResetStore() {
  CloseStore();
  unlink(kNotifierStore);
  return OpenStore();
}

void Notifier::CloseStore() {
  if (store_) gdbm_close(store_);
  store_ = nullptr;
}

int Notifier::OpenSocket() {
  socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (socket_ < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "create socket fail");
    CloseSocket();
    return -1;
  }
  unlink(kNotifierSocket);
  int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, kNotifierSocket, sizeof address.sun_path - 1);
  socklen_t length = static_cast<socklen_t>(sizeof address.sun_family + strlen(address.sun_path));
  if (bind(socket_, reinterpret_cast<struct sockaddr*>(&address), length) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "bind fail");
    CloseSocket();
    return -1;
  }
  if (listen(socket_, kBacklog) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "listen fail");
    CloseSocket();
    return -1;
  }
  if (chmod(kNotifierSocket, 0777) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chmod %s fail, %s", kNotifierSocket, strerror(errno));
    return -1;
  }
  return 0;
}

void Notifier::CloseSocket() {
  if (socket_ > 0) close(socket_);
  socket_ = -1;
  unlink(kNotifierSocket);
}

void Notifier::ServeOnce() {
  // Connections are served one at a time: each gets a deadline as a whole,
  // and a stop request is looked at between reads.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  struct timeval wait = {kWaitSeconds, 0};
  if (select(socket_ + 1, &readable, nullptr, nullptr, &wait) <= 0) return;

  int connection = accept(socket_, nullptr, nullptr);
  if (connection < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "SocketAccept fail");
    return;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buffer[kBufferSize];
  while (g_running) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left_ms = kConnectionDeadlineSeconds * 1000LL - ((now.tv_sec - start.tv_sec) * 1000LL +
                                                                       (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left_ms <= 0) break;
    const long long wait_ms = left_ms < kReceiveTimeoutSeconds * 1000LL ? left_ms : kReceiveTimeoutSeconds * 1000LL;
    struct timeval receive_timeout = {static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    memset(buffer, 0, sizeof buffer);
    ssize_t received = recv(connection, buffer, sizeof buffer - 1, 0);
    if (received <= 0) break;  // closed, timed out, interrupted or failed
    HandleMessage(std::string(buffer, static_cast<size_t>(received)));
  }
  close(connection);
}

int Notifier::HandleMessage(const std::string& text) {
  const int64_t now = time(nullptr);
  int64_t last = 0;
  bool found = false;
  datum record = gdbm_fetch(store_, Datum(text));
  if (record.dptr) {
    if (record.dsize == static_cast<int>(sizeof last)) {
      memcpy(&last, record.dptr, sizeof last);
      found = true;
    }
    free(record.dptr);
  }
  if (found && now - last < kPeriodSeconds) return 0;
  if (!record.dptr && MakeRoomForARecord() < 0) return -1;

  std::unique_ptr<OLIBC_SZHASH, HashFree> placeholders(OLIBCSzHashAlloc(kPlaceholderCapacity));
  if (!placeholders) return -1;

  datum value;
  value.dptr = const_cast<char*>(reinterpret_cast<const char*>(&now));
  value.dsize = sizeof now;
  if (gdbm_store(store_, Datum(text), value, GDBM_REPLACE) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "gdbm_store fail, %s", strerror(errno));
  } else if (!record.dptr) {
    ++records_;
  }

  std::string kind;
  std::string sender;
  if (ParseMessage(text, kind, sender) < 0) return -1;

  char real_name[kRealNameSize];
  if (OLIBUserRealNameGet(sender.c_str(), real_name, sizeof real_name) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to get real username of user [%s]", text.c_str());
    return -1;
  }
  OLIBCSzHashSetValue(placeholders.get(), "%SENDER%", real_name);

  int sent;
  {
    ENTERCriticalSection;
    sent = SendNotification(kind, placeholders.get());
    LEAVECriticalSection;
  }
  if (sent < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "send notify fail");
    // The notification service failed: the next report of the event (the
    // service back) must not be silenced for a day.
    if (sent == kUnknownKind) {
      // Remembered like any text, so that it is logged once a day only.
    } else if (found) {
      value.dptr = reinterpret_cast<char*>(&last);
      gdbm_store(store_, Datum(text), value, GDBM_REPLACE);
    } else if (gdbm_delete(store_, Datum(text)) == 0) {
      --records_;
    }
    return -1;
  }
  return 0;
}

int Notifier::ParseMessage(const std::string& text, std::string& kind, std::string& sender) {
  kind.clear();
  sender.clear();
  // A NUL would end the sender's name early for the user lookup, so that
  // "quota/alice\0<anything>" would be a new text for alice each time.
  const std::string::size_type slash = text.find('/');
  if (slash == std::string::npos || text.find('\0') != std::string::npos) return -1;
  kind = text.substr(0, slash);
  sender = text.substr(slash + 1);
  return kind.empty() || sender.empty() ? -1 : 0;
}
