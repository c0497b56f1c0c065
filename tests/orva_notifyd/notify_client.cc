// A client of the notifier socket for the black-box tests and the benchmark,
// run inside the sandbox.
//
//   notify_client send TEXT...            one connection per TEXT; "@FILE" sends the
//                                         file's bytes. Each connection is written,
//                                         half-closed and read until the daemon closes
//                                         it, so the message has been handled on return.
//   notify_client pieces FILE TEXT...     one connection; after each TEXT but the last,
//                                         waits until FILE (the notification log) grows,
//                                         so the pieces reach the daemon apart.
//   notify_client silent SECONDS          connects, prints "connected", sends nothing
//                                         and holds the connection for SECONDS.
//   notify_client trickle SECONDS         connects, prints "connected", then writes one
//                                         byte a second for SECONDS or until the daemon
//                                         closes the connection; prints "closed after N"
//                                         (seconds) when it did.
//   notify_client dump STORE              prints the store's records: the key with
//                                         bytes outside printable ASCII as \xNN, a tab,
//                                         the 8-byte time value.
//   notify_client load CLIENTS CONNECTIONS USERS SILENT DAEMON_PID
//                                         the load mix below; prints the daemon's
//                                         resident memory after the warm-up and at the
//                                         end ("rss_warm KB", "rss_end KB").
//   notify_client bench CLIENTS CONNECTIONS USERS
//                                         CONNECTIONS messages from CLIENTS processes,
//                                         each connection one event "quota/uN" or
//                                         "flow/uN", N < USERS, closed right after the
//                                         write; prints the rate once the daemon has
//                                         handled them all.
// Exit status 0, 1 on failure (printed on standard error).
#include <errno.h>
#include <gdbm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kSocket[] = "/tmp/brevant_server/mailserver_notifierd.sock";

int Connect() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, kSocket, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fprintf(stderr, "connect: %s\n", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Half-closes and waits until the daemon closes its side: everything sent
// has been handled.
int FinishConnection(int fd) {
  shutdown(fd, SHUT_WR);
  char byte;
  ssize_t n;
  while ((n = read(fd, &byte, 1)) > 0) {
  }
  close(fd);
  return n < 0 ? -1 : 0;
}

// One connection carrying bytes. With wait, returns once the daemon has
// handled it; without, closes at once as the mail service's clients do.
int SendOne(const std::string& bytes, bool wait = true) {
  int fd = Connect();
  if (fd < 0) return -1;
  if (!bytes.empty() && WriteAll(fd, bytes) < 0) {
    close(fd);
    return -1;
  }
  if (!wait) return close(fd);
  return FinishConnection(fd);
}

std::string Argument(const char* arg) {
  if (arg[0] != '@') return arg;
  std::ifstream file(arg + 1, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

off_t FileSize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_size : 0;
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int Send(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (SendOne(Argument(argv[i])) < 0) return 1;
  }
  return 0;
}

int Pieces(const char* watched, int argc, char** argv) {
  int fd = Connect();
  if (fd < 0) return 1;
  for (int i = 0; i < argc; ++i) {
    off_t before = FileSize(watched);
    if (WriteAll(fd, Argument(argv[i])) < 0) return 1;
    if (i + 1 == argc) break;
    for (int waited = 0; FileSize(watched) == before; ++waited) {
      if (waited == 1000) {
        fprintf(stderr, "%s did not grow\n", watched);
        return 1;
      }
      usleep(10000);
    }
  }
  return FinishConnection(fd) < 0 ? 1 : 0;
}

int Silent(int seconds) {
  int fd = Connect();
  if (fd < 0) return 1;
  printf("connected\n");
  fflush(stdout);
  sleep(static_cast<unsigned>(seconds));
  close(fd);
  return 0;
}

int Trickle(int seconds) {
  int fd = Connect();
  if (fd < 0) return 1;
  printf("connected\n");
  fflush(stdout);
  for (int second = 1; second <= seconds; ++second) {
    sleep(1);
    if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
      printf("closed after %d\n", second);
      break;
    }
  }
  close(fd);
  return 0;
}

int Dump(const char* path) {
  GDBM_FILE store = gdbm_open(path, 0, GDBM_READER | GDBM_NOLOCK, 0, nullptr);
  if (!store) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  for (datum key = gdbm_firstkey(store); key.dptr;) {
    std::string printable;
    for (int i = 0; i < key.dsize; ++i) {
      unsigned char c = static_cast<unsigned char>(key.dptr[i]);
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      printable += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : hex;
    }
    datum value = gdbm_fetch(store, key);
    int64_t time_value = -1;
    if (value.dptr && value.dsize == static_cast<int>(sizeof time_value)) memcpy(&time_value, value.dptr, sizeof time_value);
    printf("%s\t%lld\n", printable.c_str(), static_cast<long long>(time_value));
    free(value.dptr);
    datum next = gdbm_nextkey(store, key);
    free(key.dptr);
    key = next;
  }
  gdbm_close(store);
  return 0;
}

// The message of connection i of the load mix: mostly valid events over the
// users (each repeated many times), and empty, oversized and binary ones.
std::string LoadMessage(long i, int users) {
  switch (i % 10) {
    case 3:
      return "";                       // connects and closes without writing
    case 6:
      return std::string(3000, 'x');   // read in pieces of at most 1023 bytes
    case 8: {
      std::string binary(200, '\0');   // one of 16 fixed blobs, zeros included
      unsigned seed = static_cast<unsigned>(i % 16) * 2654435761u + 1;
      for (char& c : binary) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
      }
      return binary;
    }
    default:
      return std::string(i % 2 ? "quota/u" : "flow/u") + std::to_string((i / 10) % users);
  }
}

// Runs count connections of the mix, starting at first, in each of clients
// processes. 0 when every process succeeded.
int RunClients(int clients, long connections, long first, int users, bool mix) {
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      for (long i = first + c; i < first + connections; i += clients) {
        std::string message = mix ? LoadMessage(i, users)
                                  : std::string(i % 2 ? "quota/u" : "flow/u") + std::to_string((i / 2) % users);
        if (SendOne(message, mix) < 0) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed ? -1 : 0;
}

int Load(int clients, long connections, int users, int silent, pid_t daemon_pid) {
  std::vector<pid_t> silent_clients;
  for (int s = 0; s < silent; ++s) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = Connect();
      sleep(30);  // longer than the daemon waits for a silent peer
      if (fd >= 0) close(fd);
      _exit(fd < 0 ? 1 : 0);
    }
    silent_clients.push_back(pid);
  }
  const long warm_up = connections / 5;
  if (RunClients(clients, warm_up, 0, users, true) < 0) return 1;
  printf("rss_warm %ld\n", ResidentKb(daemon_pid));
  if (RunClients(clients, connections - warm_up, warm_up, users, true) < 0) return 1;
  printf("rss_end %ld\n", ResidentKb(daemon_pid));
  for (pid_t pid : silent_clients) kill(pid, SIGTERM);
  for (pid_t pid : silent_clients) waitpid(pid, nullptr, 0);
  return 0;
}

int Bench(int clients, long connections, int users) {
  double start = Now();
  if (RunClients(clients, connections, 0, users, false) < 0) return 1;
  // Connections are served in order: when this one is handled, all are.
  if (SendOne("quota/u0") < 0) return 1;
  double seconds = Now() - start;
  printf("%ld messages in %.3f s: %.0f per second\n", connections, seconds, connections / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && strcmp(argv[1], "send") == 0) return Send(argc - 2, argv + 2);
  if (argc >= 4 && strcmp(argv[1], "pieces") == 0) return Pieces(argv[2], argc - 3, argv + 3);
  if (argc == 3 && strcmp(argv[1], "silent") == 0) return Silent(atoi(argv[2]));
  if (argc == 3 && strcmp(argv[1], "trickle") == 0) return Trickle(atoi(argv[2]));
  if (argc == 3 && strcmp(argv[1], "dump") == 0) return Dump(argv[2]);
  if (argc == 7 && strcmp(argv[1], "load") == 0)
    return Load(atoi(argv[2]), atol(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
  if (argc == 5 && strcmp(argv[1], "bench") == 0) return Bench(atoi(argv[2]), atol(argv[3]), atoi(argv[4]));
  fprintf(stderr, "usage: notify_client send|pieces|silent|trickle|dump|load|bench ...\n");
  return 1;
}
