// orva_notifyd: the notifier daemon of the mail server. The mail service's
// limit checks report a sender that went over its sending quota or flow limit
// by connecting to "/tmp/brevant_server/mailserver_notifierd.sock" and writing
// "quota/<sender>" or "flow/<sender>"; the daemon sends the administrator one
// notification per event text in any 86400 s, naming the sender by real name.
// It remembers what it notified in a GDBM store that lives as long as it does.
//
// Command line: orva_notifyd (no options). Started as root; works as the
// service account "Brevant-Server" with root kept as the saved user id, and
// takes root back only to send a notification.
// Signals: SIGTERM and SIGINT stop it; SIGHUP forgets every notified event.
// Files: pid file "/var/run/brevant_server/orva_notifyd.pid", socket and store
// "/tmp/brevant_server/mailserver_notifier.db" (the folder must exist).
// Exit status: 0 after a normal stop; 255 when the service account is
// unknown, an instance is already running, or the pid file, store or socket
// cannot be set up. The starting process exits once the daemon has its pid
// file, store and socket (0), or has ended without them (255).
#include "common/tool_frame.h"
#include "daemons/notifyd/notifier.h"

int main() {
  if (orva::StartAsServiceAccount(/*keep_root_as_saved_uid=*/true) < 0) return -1;
  int result;
  {
    Notifier notifier(kNotifierPidFile);
    result = notifier.Run();
  }
  return result;
}
