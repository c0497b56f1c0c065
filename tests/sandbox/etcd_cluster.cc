/*
 * Builds the command line of each etcd member and uses it two ways: as shell functions written
 * into a world's script, and as children the test process starts itself inside a network namespace
 * of its own. Each member's ports come from its number, so every member can share 127.0.0.1. An
 * EtcdNamespaceCluster owns both the namespace and the member processes. Its constructor makes the
 * namespace, brings up loopback, starts the members and polls their health. Its destructor kills
 * and reaps the members before deleting the namespace. InNamespace forks a child that joins the
 * namespace, and the child sends its result back through a pipe.
 */
#include "tests/sandbox/etcd_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace orva {
namespace sandbox {
namespace {

std::string PeerUrl(int member) { return "http://127.0.0.1:" + std::to_string(member) + "2380"; }

// The command line of member n, its data in data_dir/etcd-m<n>.
std::vector<std::string> EtcdMemberArgs(int member, const std::string& data_dir) {
  std::string cluster;
  for (int m = 1; m <= kEtcdMembers; ++m) cluster += (m > 1 ? "," : "") + ("m" + std::to_string(m)) + "=" + PeerUrl(m);
  const std::string name = "m" + std::to_string(member);
  return {"etcd", "--name", name, "--data-dir", data_dir + "/etcd-" + name,
          "--listen-client-urls", EtcdEndpoint(member), "--advertise-client-urls", EtcdEndpoint(member),
          "--listen-peer-urls", PeerUrl(member), "--initial-advertise-peer-urls", PeerUrl(member),
          "--initial-cluster", cluster, "--initial-cluster-state", "new", "--initial-cluster-token", "orva-test",
          "--heartbeat-interval", "50", "--election-timeout", "500", "--max-request-bytes", "4194304"};
}

// One command line for a shell, each word quoted.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  // Each word is wrapped in single quotes with no escaping inside, so the words here hold no quote
  // of their own.
  for (const std::string& word : words) line += (line.empty() ? "'" : " '") + word + "'";
  return line;
}

// Both users append a comma-separated endpoint list straight after the "=".
const char kHealthCheck[] = "etcdctl --command-timeout=1s endpoint health --endpoints=";

// Starts words (a program and its arguments) in a child, inside the network
// namespace file netns when one is given; the child dies with the test
// process. The child's pid, or -1.
pid_t Start(const std::string& netns, const std::vector<std::string>& words, bool quiet) {
  // The namespace file is opened before the fork so that a path that cannot be opened fails in the
  // parent with -1, and no child is started.
  int ns = netns.empty() ? -1 : open(netns.c_str(), O_RDONLY | O_CLOEXEC);
  if (!netns.empty() && ns < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The child gets SIGKILL when its parent dies, so members never outlive a test process that
    // crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Joining the network namespace happens before the exec, so the program sees only the
    // namespace's loopback; if the join fails, the child exits with 127.
    if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0) _exit(127);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH for words[0]; if it returns at all, the child exits with 127, which Run
    // reports as that exit status.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the namespace descriptor is closed only after the fork, because the child
  // uses it.
  if (ns >= 0) close(ns);
  return pid;
}

// Runs words to their end as Start does: their exit status, or -1.
int Run(const std::string& netns, const std::vector<std::string>& words, bool quiet) {
  pid_t pid = Start(netns, words, quiet);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal, a failed start or a failed wait all come back as -1, so callers
  // test only for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string EtcdEndpoint(int member) { return "http://127.0.0.1:" + std::to_string(member) + "2379"; }

std::string EtcdEndpoints() {
  std::string endpoints;
  for (int member = 1; member <= kEtcdMembers; ++member) {
    endpoints += (member > 1 ? "," : "") + EtcdEndpoint(member);
  }
  return endpoints;
}

int InstallEtcdCluster(const World& world) {
  std::string script = "# etcd members of this sandbox (tests/sandbox/etcd_cluster.h)\netcd_start() {\n"
                       "  mkdir -p /run/etcd\n"
                       "  # In a subshell, so the member is the launcher's to reap once stopped.\n"
                       "  case $1 in\n";
  for (int member = 1; member <= kEtcdMembers; ++member) {
    // The subshell runs the member in the background and records its pid from $! in
    // /run/etcd/m<N>.pid, which etcd_stop reads later. The data lives under /tmp/etcd-m<N>, so a
    // restarted member finds its data again.
    script += "    " + std::to_string(member) + ") (" + ShellWords(EtcdMemberArgs(member, "/tmp")) +
              " >>/run/etcd/m$1.log 2>&1 & echo $! >/run/etcd/m$1.pid) ;;\n";
  }
  // etcd_stop polls with kill -0 until the pid is gone. etcd_start_all retries the health check
  // 200 times, 0.1 s apart, which is about 20 s, and dumps every member's log on failure.
  script += R"(  esac
}
etcd_stop() {
  pid=$(cat "/run/etcd/m$1.pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}
etcd_start_all() {
  etcd_start 1; etcd_start 2; etcd_start 3
  tries=0
  until )" + std::string(kHealthCheck) + EtcdEndpoints() + R"( >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then echo "etcd cluster did not form" >&2; cat /run/etcd/m*.log >&2; return 1; fi
    sleep 0.1
  done
}
)";
  // The script is written with mode 0644 because scenarios source it rather than execute it.
  return world.WriteFile(kEtcdClusterScript, script, 0644);
}

EtcdNamespaceCluster::EtcdNamespaceCluster(const std::string& data_dir) {
  // The pid and a random suffix keep the names of concurrent test processes apart in the host's
  // /run/netns.
  name_ = "orva-etcd-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}() % 100000);
  if (Run("", {"ip", "netns", "add", name_}, false) != 0 ||
      Run("", {"ip", "-n", name_, "link", "set", "lo", "up"}, false) != 0) {
    ADD_FAILURE() << "cannot make the network namespace " << name_;
    return;
  }
  for (int member = 1; member <= kEtcdMembers; ++member) {
    // A member that fails to fork is left out of members_, so the destructor only signals pids
    // that exist; the health poll below then reports the failure.
    pid_t pid = Start(netns(), EtcdMemberArgs(member, data_dir), true);
    if (pid > 0) members_.push_back(pid);
  }
  const std::string health = std::string(kHealthCheck) + EtcdEndpoints();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The health check must run inside the namespace, so each try forks a shell there. Tries are 100
  // ms apart, for at most 20 s.
  while (!ok_ && std::chrono::steady_clock::now() < deadline) {
    ok_ = Run(netns(), {"sh", "-c", health}, true) == 0;
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ok_) << "the etcd cluster did not form in " << netns();
}

EtcdNamespaceCluster::~EtcdNamespaceCluster() {
  // All members are killed first and reaped afterwards, so no member waits on the others'
  // shutdown; after that the namespace is deleted.
  for (pid_t pid : members_) kill(pid, SIGKILL);
  for (pid_t pid : members_) waitpid(pid, nullptr, 0);
  Run("", {"ip", "netns", "delete", name_}, false);
}

int EtcdNamespaceCluster::InNamespace(const std::function<int(std::string*)>& action, std::string* text) const {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  int ns = open(netns().c_str(), O_RDONLY | O_CLOEXEC);
  // If the namespace cannot be opened, no child is forked and the pipe is still drained and closed
  // below before returning -1.
  pid_t pid = ns < 0 ? -1 : fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string out;
    int rc = setns(ns, CLONE_NEWNET) == 0 ? action(&out) : -1;
    // The reply is the decimal result, a newline, then the text. If setns fails, the result is -1
    // with empty text.
    std::string message = std::to_string(rc) + "\n" + out;
    const char* data = message.data();
    size_t left = message.size();
    while (left > 0) {
      ssize_t written = write(pipe_fds[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= written;
    }
    // _exit skips atexit handlers and static destructors, so the child does not run gtest or other
    // teardown that belongs to the parent.
    _exit(0);
  }
  if (ns >= 0) close(ns);
  close(pipe_fds[1]);
  std::string message;
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, got);
  close(pipe_fds[0]);
  if (pid < 0 || waitpid(pid, nullptr, 0) != pid) return -1;
  size_t line_end = message.find('\n');
  if (line_end == std::string::npos) return -1;
  if (text) *text = message.substr(line_end + 1);
  // The first line holds the child's result; a reply with no newline, such as when the child died
  // before writing, counts as -1.
  return std::stoi(message.substr(0, line_end));
}

}  // namespace sandbox
}  // namespace orva
