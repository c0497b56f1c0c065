// Times the store of this node, whatever engine its node file names, from
// inside one process (store_bench.sh runs it in a sandbox world, once per
// engine). Every operation goes through mailsvc::BackendStore(), as the
// programs' own calls do, node file read included.
//
//   store_bench ops LABEL N
//       N lock round trips (acquire, then release, one lock key), N
//       configuration writes and 20*N configuration reads (over 100 keys).
//       One line per kind: "LABEL KIND COUNT ops_per_s wall_s cpu_s".
//   store_bench plain LABEL N
//       The same writes and reads as plain SQLite in a loop, in this
//       process, on the SQLite store's own file (the node's store_path, else
//       the package's): one connection, statements prepared once, WAL,
//       synchronous=FULL, each write an INSERT ... ON CONFLICT between BEGIN
//       IMMEDIATE and COMMIT. Lines "LABEL plain_write ..." and
//       "LABEL plain_read ..." as above.
//   store_bench both LABEL N ROUNDS
//       ops, then plain, ROUNDS times in this one process: the store and the
//       plain loop side by side on the same file.
//   store_bench race LABEL PROCESSES EACH
//       PROCESSES processes, started together, each taking one lock key EACH
//       times (retrying a refused acquire after 1 ms) and giving it back.
//       One line: "LABEL race PROCESSES*EACH acquisitions_per_s wall_s
//       cpu_s longest_wait_ms refused_acquires".
//
// CPU time is user + system of this process (and of the racers). A store
// failure or a release that finds the lock taken by someone else ends the
// run with status 1.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "common/mailsvc/store.h"
#include "common/package_paths.h"
#include "mailsvc/node.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLockKey[] = "bench/lock";
constexpr long kLockHoldSeconds = 30;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

bool Fail(const char* what, int rc) {
  std::fprintf(stderr, "store_bench: %s gave %d\n", what, rc);
  return false;
}

// Fail for a whole run: its exit status.
int Abort(const char* what, int rc) {
  Fail(what, rc);
  return 1;
}

// Runs body(i) for i in [0, n) and prints its rate; false when body failed.
template <typename Body>
bool Timed(const std::string& label, const char* kind, long n, Body body) {
  const double cpu_start = CpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < n; ++i) {
    if (!body(i)) return false;
  }
  const double wall = Seconds(Clock::now() - start);
  std::printf("%s %s %ld %.0f %.3f %.3f\n", label.c_str(), kind, n, n / wall, wall,
              CpuSeconds(RUSAGE_SELF) - cpu_start);
  std::fflush(stdout);
  return true;
}

std::string ConfKey(long i) { return "conf/bench_" + std::to_string(i % 100); }

constexpr long kReadsPerWrite = 20;

int Ops(const std::string& label, long n) {
  const std::string owner = "bench-" + std::to_string(getpid());
  bool ok = Timed(label, "lock_round_trip", n, [&](long) {
    int rc = mailsvc::BackendStore().AcquireLease(kLockKey, owner, kLockHoldSeconds);
    if (rc != 1) return Fail("acquire", rc);
    rc = mailsvc::BackendStore().ReleaseLease(kLockKey, owner);
    return rc == 1 || Fail("release", rc);
  });
  ok = ok && Timed(label, "conf_write", n, [&](long i) {
    int rc = mailsvc::BackendStore().Put(ConfKey(i), "value " + std::to_string(i));
    return rc == 0 || Fail("put", rc);
  });
  std::string value;
  ok = ok && Timed(label, "conf_read", n * kReadsPerWrite, [&](long i) {
    int rc = mailsvc::BackendStore().Get(ConfKey(i), &value);
    return rc == 0 || Fail("get", rc);
  });
  return ok ? 0 : 1;
}

// The store's SQLite file, as the store finds it.
std::string StoreFile() {
  const std::string configured = mailsvc::NodeSetting(mailsvc::kNodeStorePath);
  return configured.empty() ? orva::kStoreFile : configured;
}

// The plain loop: what the store's writes and reads cost SQLite itself.
int Plain(const std::string& label, long n) {
  sqlite3* db = nullptr;
  sqlite3_stmt *begin = nullptr, *commit = nullptr, *upsert = nullptr, *select = nullptr;
  bool ok = sqlite3_open_v2(StoreFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 60000) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db, "BEGIN IMMEDIATE;", -1, &begin, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "COMMIT;", -1, &commit, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "INSERT INTO kv(key, value) VALUES(?1, ?2)"
                               " ON CONFLICT(key) DO UPDATE SET value = excluded.value;",
                               -1, &upsert, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1;", -1, &select, nullptr) == SQLITE_OK;
  if (!ok) Fail(sqlite3_errmsg(db), -1);
  auto run = [](sqlite3_stmt* stmt, int want) {
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == want || Fail("plain statement", rc);
  };
  ok = ok && Timed(label, "plain_write", n, [&](long i) {
    const std::string key = ConfKey(i), value = "value " + std::to_string(i);
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return run(begin, SQLITE_DONE) && run(upsert, SQLITE_DONE) && run(commit, SQLITE_DONE);
  });
  std::string value;
  ok = ok && Timed(label, "plain_read", n * kReadsPerWrite, [&](long i) {
    const std::string key = ConfKey(i);
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) value.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_reset(select);
    return rc == SQLITE_ROW || Fail("plain select", rc);
  });
  for (sqlite3_stmt* stmt : {begin, commit, upsert, select}) sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok ? 0 : 1;
}

// What one racer sends back to the parent.
struct RacerResult {
  double longest_wait_s = 0;
  long refused = 0;
  bool ok = true;
};

RacerResult Race(int racer, long each) {
  RacerResult result;
  const std::string owner = "racer-" + std::to_string(racer);
  for (long i = 0; i < each && result.ok; ++i) {
    const Clock::time_point asked = Clock::now();
    int rc;
    while ((rc = mailsvc::BackendStore().AcquireLease(kLockKey, owner, kLockHoldSeconds)) == 0) {
      ++result.refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc != 1) {
      result.ok = Fail("acquire", rc);
      break;
    }
    const double waited = Seconds(Clock::now() - asked);
    if (waited > result.longest_wait_s) result.longest_wait_s = waited;
    rc = mailsvc::BackendStore().ReleaseLease(kLockKey, owner);
    if (rc != 1) result.ok = Fail("release", rc);
  }
  return result;
}

int RaceAll(const std::string& label, int processes, long each) {
  // The racers wait for one byte each on go, so that they start together,
  // and answer on results. The parent never touches the store.
  int go[2], results[2];
  if (pipe(go) != 0 || pipe(results) != 0) return Abort("pipe", errno);
  std::vector<pid_t> racers;
  for (int racer = 0; racer < processes; ++racer) {
    pid_t pid = fork();
    if (pid < 0) return Abort("fork", errno);
    if (pid == 0) {
      close(go[1]);
      close(results[0]);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(1);
      RacerResult result = Race(racer, each);
      _exit(write(results[1], &result, sizeof(result)) == sizeof(result) ? 0 : 1);
    }
    racers.push_back(pid);
  }
  close(go[0]);
  close(results[1]);
  const Clock::time_point start = Clock::now();
  const std::string bytes(processes, 'g');
  if (write(go[1], bytes.data(), bytes.size()) != processes) return Abort("start", errno);
  RacerResult all;
  all.ok = true;
  for (int answered = 0; answered < processes; ++answered) {
    RacerResult one;
    if (read(results[0], &one, sizeof(one)) != sizeof(one)) return Abort("racer answer", answered);
    all.ok = all.ok && one.ok;
    all.refused += one.refused;
    if (one.longest_wait_s > all.longest_wait_s) all.longest_wait_s = one.longest_wait_s;
  }
  const double wall = Seconds(Clock::now() - start);
  for (pid_t pid : racers) waitpid(pid, nullptr, 0);
  if (!all.ok) return 1;
  const long total = processes * each;
  std::printf("%s race %ld %.0f %.3f %.3f %.1f %ld\n", label.c_str(), total, total / wall, wall,
              CpuSeconds(RUSAGE_CHILDREN), all.longest_wait_s * 1000, all.refused);
  return 0;
}

int Usage() {
  std::fputs("usage: store_bench ops|plain LABEL N | both LABEL N ROUNDS | race LABEL PROCESSES EACH\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "ops") return Ops(args[1], std::atol(args[2].c_str()));
  if (args.size() == 3 && args[0] == "plain") return Plain(args[1], std::atol(args[2].c_str()));
  if (args.size() == 4 && args[0] == "both") {
    const long n = std::atol(args[2].c_str());
    for (long round = std::atol(args[3].c_str()); round > 0; --round) {
      if (Ops(args[1], n) != 0 || Plain(args[1], n) != 0) return 1;
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "race") {
    return RaceAll(args[1], std::atoi(args[2].c_str()), std::atol(args[3].c_str()));
  }
  return Usage();
}
