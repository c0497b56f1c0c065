// orva_sandbox: the sandbox harness from the shell, for the demo and for
// looking at a program by hand.
//
//   orva_sandbox init WORLD                      makes a world folder at WORLD
//   orva_sandbox run WORLD [--as UID] [--faketime SPEC] [--bind HOST_DIR:PATH] -- PROGRAM ARGS...
//   orva_sandbox sh WORLD [--as UID] [--faketime SPEC] [--bind HOST_DIR:PATH] 'SCRIPT'
//   orva_sandbox standin WORLD PATH              installs the recording stand-in
//   orva_sandbox user WORLD NAME UID GID [GECOS] adds an account
//   orva_sandbox etcd WORLD                      writes the 3-member etcd
//                                                cluster's script (etcd_cluster.h)
//
// run and sh print the program's standard output and error as they were,
// then "exit status: N" (or "killed by signal N", "timed out"; for sh, whose
// script is a step around the programs, only a status other than 0) and
// every line sent to the system log as "syslog <priority>: text". The exit status
// of orva_sandbox is 0 when the command could be carried out, whatever the
// program's status; 2 for a usage error, 1 when the world cannot be used.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sandbox/etcd_cluster.h"
#include "tests/sandbox/world.h"

namespace {

using orva::sandbox::RunOptions;
using orva::sandbox::RunResult;
using orva::sandbox::World;

int Usage() {
  std::fputs(
      "usage: orva_sandbox init WORLD\n"
      "       orva_sandbox run WORLD [--as UID] [--faketime SPEC] [--bind HOST_DIR:PATH] -- PROGRAM ARGS...\n"
      "       orva_sandbox sh WORLD [--as UID] [--faketime SPEC] [--bind HOST_DIR:PATH] SCRIPT\n"
      "       orva_sandbox standin WORLD PATH\n"
      "       orva_sandbox user WORLD NAME UID GID [GECOS]\n"
      "       orva_sandbox etcd WORLD\n",
      stderr);
  return 2;
}

void Print(const RunResult& result, bool show_success) {
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stdout);
  if (result.timed_out) {
    std::printf("timed out\n");
  } else if (result.signal != 0) {
    std::printf("killed by signal %d\n", result.signal);
  } else if (show_success || result.exit_status != 0) {
    std::printf("exit status: %d\n", result.exit_status);
  }
  for (const auto& line : result.syslog) {
    std::printf("syslog <%d> %s: %s\n", line.priority, line.ident.c_str(), line.message.c_str());
  }
}

// Reads [--as UID] [--faketime SPEC] [--bind HOST_DIR:PATH] from args[i...];
// i ends past them.
bool ParseRunOptions(const std::vector<std::string>& args, size_t& i, RunOptions& options) {
  options.timeout_seconds = 600;
  while (i < args.size() && args[i].rfind("--", 0) == 0 && args[i] != "--") {
    if (i + 1 >= args.size()) return false;
    if (args[i] == "--as") {
      options.uid = static_cast<uid_t>(std::strtoul(args[i + 1].c_str(), nullptr, 10));
    } else if (args[i] == "--faketime") {
      options.faketime = args[i + 1];
    } else if (args[i] == "--bind" && args[i + 1].find(':') != std::string::npos) {
      const std::string& bind = args[i + 1];
      options.binds.push_back({bind.substr(0, bind.find(':')), bind.substr(bind.find(':') + 1)});
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}

int Init(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    std::fprintf(stderr, "orva_sandbox: %s exists already\n", path.c_str());
    return 1;
  }
  World world;
  world.keep();
  std::filesystem::rename(world.root(), path, error);
  if (error) {
    std::fprintf(stderr, "orva_sandbox: cannot move the world to %s: %s\n", path.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  const std::string& root = args[1];
  if (command == "init") return args.size() == 2 ? Init(root) : Usage();

  World world(root);
  if (world.root().empty()) return 1;
  size_t i = 2;
  if (command == "run" || command == "sh") {
    RunOptions options;
    if (!ParseRunOptions(args, i, options)) return Usage();
    if (command == "sh") {
      if (i + 1 != args.size()) return Usage();
      Print(world.RunScenario(args[i], options), false);
      return 0;
    }
    if (i >= args.size() || args[i] != "--" || i + 1 >= args.size()) return Usage();
    Print(world.Run(args[i + 1], std::vector<std::string>(args.begin() + i + 2, args.end()), options), true);
    return 0;
  }
  if (command == "standin" && args.size() == 3) return world.InstallStandin(args[2]) < 0 ? 1 : 0;
  if (command == "etcd" && args.size() == 2) return orva::sandbox::InstallEtcdCluster(world) < 0 ? 1 : 0;
  if (command == "user" && (args.size() == 5 || args.size() == 6)) {
    const uid_t uid = static_cast<uid_t>(std::strtoul(args[3].c_str(), nullptr, 10));
    const gid_t gid = static_cast<gid_t>(std::strtoul(args[4].c_str(), nullptr, 10));
    return world.AddUser(args[2], uid, gid, args.size() == 6 ? args[5] : "") < 0 ? 1 : 0;
  }
  return Usage();
}
