// Times how long programs take to start and finish, side by side: each
// command runs ROUNDS times, the commands taking turns, so that a change in
// the machine's load touches them all alike.
//
//   startup_timer ROUNDS < COMMANDS
//
// COMMANDS: one command a line, "LABEL<TAB>PROGRAM<TAB>ARG<TAB>ARG...". Each
// run has its standard input, output and error on /dev/null. One line per
// command: "LABEL median_wall_ms median_cpu_ms worst_status", where CPU is
// the run's user + system time (wait4) and worst_status the highest exit
// status seen (a program that could not start counts 127).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> wall_ms, cpu_ms;
  int worst_status = 0;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the command once; false when it could not be started.
bool RunOnce(Command& command) {
  std::vector<char*> argv;
  for (std::string& arg : command.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  command.wall_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  command.cpu_ms.push_back(Ms(usage.ru_utime) + Ms(usage.ru_stime));
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  command.worst_status = std::max(command.worst_status, code);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (rounds < 1) {
    std::fputs("usage: startup_timer ROUNDS < COMMANDS\n", stderr);
    return 2;
  }
  std::vector<Command> commands;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Command command;
    std::getline(fields, command.label, '\t');
    for (std::string field; std::getline(fields, field, '\t');) command.argv.push_back(field);
    if (command.argv.empty()) {
      std::fprintf(stderr, "startup_timer: no program for %s\n", command.label.c_str());
      return 2;
    }
    commands.push_back(command);
  }
  for (long round = 0; round < rounds; ++round) {
    for (Command& command : commands) {
      if (!RunOnce(command)) {
        std::fprintf(stderr, "startup_timer: cannot run %s\n", command.label.c_str());
        return 1;
      }
    }
  }
  for (const Command& command : commands) {
    std::printf("%s %.2f %.2f %d\n", command.label.c_str(), Median(command.wall_ms), Median(command.cpu_ms),
                command.worst_status);
  }
  return 0;
}
