// The notifier: turns sender-limit events read from a local stream socket into
// administrator notifications, at most one per event text in any 86400 s.
#pragma once

#include <gdbm.h>

#include <string>

#include "daemons/notifyd/daemon.h"

// Fixed paths of the notifier.
constexpr char kNotifierPidFile[] = "/var/run/brevant_server/orva_notifyd.pid";
constexpr char kNotifierSocket[] = "/tmp/brevant_server/mailserver_notifierd.sock";
constexpr char kNotifierStore[] = "/tmp/brevant_server/mailserver_notifier.db";

class Notifier : public Daemon {
 public:
  explicit Notifier(const std::string& pid_file);
  // Closes the socket and removes its file, closes the store and removes the
  // pid file; only what this instance created.
  ~Notifier() override;

  // Daemonizes, opens the store and the socket and serves until SIGTERM or
  // SIGINT. After a normal stop the result of removing the pid file (0 when
  // removed); -1 after a failure (logged).
  int Run() override;

  // Splits text at its first "/" into kind and sender (the sender may hold
  // more "/"). Both outputs are emptied first. 0 when both parts are
  // non-empty, -1 otherwise; a text holding a NUL byte is malformed.
  static int ParseMessage(const std::string& text, std::string& kind, std::string& sender);

 private:
  // Opens (creating if needed) the de-duplication store. 0, -1 (logged).
  int OpenStore();
  // Forgets every record: closes, removes and reopens the store. 0, -1.
  int ResetStore();
  // Closes the store when it is open.
  void CloseStore();
  // Before a new record: at the cap, drops the records older than a day, and
  // empties the store when that is not enough. 0, -1 (logged).
  int MakeRoomForARecord();
  // Creates, binds and listens on the socket, mode 0777. 0, -1 (logged).
  int OpenSocket();
  // Closes the listening socket and removes its file.
  void CloseSocket();
  // Waits at most 10 s for one connection and handles what it sends, for
  // at most 5 s and while no stop was asked for.
  void ServeOnce();
  // Notifies the event text unless it was notified in the last 86400 s.
  // 0 when notified or already notified, -1 on failure (logged, except a
  // malformed text).
  int HandleMessage(const std::string& text);

  GDBM_FILE store_;
  long records_ = 0;  // records in the store
  int socket_;
};
