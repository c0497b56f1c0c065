// Soak test: orva_maild and orva_notifyd side by side for ORVA_SOAK_SECONDS
// (default 600) under a steady storm driven from inside the sandbox by
// soak_driver.py: SIGHUP bursts and directory changes for the supervisor,
// 1,000 connections a second of new, repeated and malformed events, vanishing
// clients and half-written messages for the notifier. After the first minute
// neither daemon may grow by more than 1 MiB of resident memory or by one
// descriptor; both keep their pids and stop cleanly on SIGTERM; every event
// that should notify is notified exactly once; the supervisor's last
// regeneration lists the users the directory then holds.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "tests/maild/maild_fixture.h"

namespace orva {
namespace sandbox {
namespace {

constexpr char kDriver[] = "/tmp/soak_driver.py";
constexpr long kGrowthLimitKb = 1024;
constexpr double kFirstMinute = 60;
constexpr int kMailErr = 19;  // syslog mail.err
// The driver's junk comes in a few dozen distinct texts, each worth an error
// line or two the first time only.
constexpr int kJunkErrorLimit = 100;

int SoakSeconds() {
  const char* value = getenv("ORVA_SOAK_SECONDS");
  return value && atoi(value) > 0 ? atoi(value) : 600;
}

// One daemon's figures: at the end of the first minute, at the end, and the
// largest growth over the first-minute figure seen in any later sample.
struct Figures {
  long rss_warm = -1, rss_end = -1, rss_growth = 0;
  long fds_warm = -1, fds_end = -1, fds_growth = 0;
  int missing = 0;  // samples that found no such process
};

Figures Measure(const Json::Value& samples, const std::string& daemon, double warm_after) {
  Figures f;
  for (const Json::Value& sample : samples) {
    if (!sample.isMember(daemon)) continue;
    const Json::Value& m = sample[daemon];
    if (!m.isArray() || m.size() != 2) {
      ++f.missing;
      continue;
    }
    const long rss = m[0].asInt64(), fds = m[1].asInt64();
    if (sample["t"].asDouble() < warm_after) continue;
    if (f.rss_warm < 0) {
      f.rss_warm = rss;
      f.fds_warm = fds;
    }
    f.rss_growth = std::max(f.rss_growth, rss - f.rss_warm);
    f.fds_growth = std::max(f.fds_growth, fds - f.fds_warm);
    f.rss_end = rss;
    f.fds_end = fds;
  }
  return f;
}

class Soak : public MaildWorld {
 protected:
  void SetUp() override {
    MaildWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The notifier's folder, which the package's start script prepares.
    ASSERT_EQ(world_.MakeDir("/tmp/brevant_server", 0755), 0);
    ASSERT_EQ(world_.Chown("/tmp/brevant_server", kServiceUid, kServiceGid), 0);
    const std::string texts = std::string(kPackageRoot) + "/target/app/texts/";
    ASSERT_EQ(world_.WriteFile(texts + "BREVANT_SERVER_SENDER_QUOTA_EXCEED", "%SENDER% went over the quota.\n"), 0);
    ASSERT_EQ(world_.WriteFile(texts + "BREVANT_SERVER_SENDER_FLOW_EXCEED", "%SENDER% went over the flow.\n"), 0);
    ASSERT_EQ(world_.InstallFile(SOAK_DRIVER_PATH, kDriver), 0);
    InstallQuotaLibrary();
    // The package's mail root, where the supervisor makes each new user's
    // mail directory.
    ASSERT_EQ(world_.MakeDir(std::string(kPackageRoot) + "/target/var/mail", 0755), 0);
  }
};

TEST_F(Soak, DaemonsKeepMemoryDescriptorsAndPidsAndNotifyEachEventOnce) {
  const int seconds = SoakSeconds();
  RunOptions options;
  options.timeout_seconds = seconds + 180;
  // The driver changes the directory in place while the daemons run.
  options.binds = {{world_.Path("/etc/passwd"), "/etc/passwd"}, {world_.Path("/etc/group"), "/etc/group"}};
  RunResult run = world_.RunScenario(std::string("python3 ") + kDriver + " " + std::to_string(seconds), options);
  ASSERT_FALSE(run.timed_out) << run.out << run.err;
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  Json::Value result;
  std::istringstream in(run.out);
  Json::CharReaderBuilder reader;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(reader, in, &result, &errors)) << errors << run.out;

  const Json::Value& counts = result["counts"];
  const long long sent = result["sent"].asInt64();
  std::cout << std::fixed << std::setprecision(1) << "soak " << seconds << " s: " << sent << " connections ("
            << counts["new"].asInt64() << " new, " << counts["repeated"].asInt64() << " repeated, "
            << counts["malformed"].asInt64() << " malformed, "
            << counts["unknown"].asInt64() << " unknown senders, " << counts["vanished"].asInt64()
            << " vanished, " << counts["half"].asInt64() << " half-written), " << result["regenerations"].asInt()
            << " regenerations; CPU seconds: driver " << result["cpu"]["driver"].asDouble() << ", orva_maild "
            << result["cpu"]["maild"].asDouble() << ", orva_notifyd " << result["cpu"]["notifyd"].asDouble() << "\n";

  // The storm really was one: nearly every second of it at full rate.
  EXPECT_GE(sent, 900LL * seconds);
  EXPECT_EQ(counts["connect_failures"].asInt64(), 0);
  EXPECT_GE(result["regenerations"].asInt(), seconds / 8);
  EXPECT_TRUE(result["drained"].asBool());

  EXPECT_TRUE(result["same_pids"].asBool());
  EXPECT_TRUE(result["maild_stopped"].asBool());
  EXPECT_TRUE(result["notifyd_stopped"].asBool());
  // The last regeneration listed the users then in the directory.
  EXPECT_EQ(result["valid_users_missing"].size(), 0u) << result["valid_users_missing"];
  EXPECT_EQ(result["valid_users_extra"].size(), 0u) << result["valid_users_extra"];

  // Junk is logged once a day per text, not per connection; the supervisor
  // has nothing to complain of but the passing users.
  int notifyd_errors = 0;
  for (const SyslogLine& line : run.syslog) {
    if (line.priority != kMailErr) continue;
    if (line.ident == "orva_notifyd") {
      ++notifyd_errors;
    } else if (line.message.find("user [p") == std::string::npos) {
      // (A passing user may leave between the listing of the directory
      // and the lookup of its entry: that lookup fails and says so.)
      ADD_FAILURE() << line.ident << ": " << line.message;
    }
  }
  EXPECT_LE(notifyd_errors, kJunkErrorLimit);
  const double warm_after = std::min(kFirstMinute, seconds / 3.0);
  for (const char* daemon : {"maild", "notifyd"}) {
    Figures f = Measure(result["samples"], daemon, warm_after);
    std::cout << daemon << ": VmRSS " << f.rss_warm << " kB after the first minute, " << f.rss_end
              << " kB at the end (largest growth " << f.rss_growth << " kB); descriptors " << f.fds_warm << " then "
              << f.fds_end << " (largest growth " << f.fds_growth << ")\n";
    EXPECT_EQ(f.missing, 0) << daemon;
    ASSERT_GT(f.rss_warm, 0) << daemon;
#ifndef ORVA_SANITIZE
    // AddressSanitizer keeps freed memory in quarantine: resident memory
    // says something about leaks only in a plain build.
    EXPECT_LE(f.rss_growth, kGrowthLimitKb) << daemon;
#endif
    EXPECT_LE(f.fds_growth, 0) << daemon;
  }

  // Every event sent for a user of the directory, once each.
  std::map<std::pair<std::string, std::string>, int> expected;
  for (const Json::Value& e : result["expected"]) expected[{e[0].asString(), e[1].asString()}] = 0;
  EXPECT_EQ(expected.size(), result["expected"].size()) << "the driver sent an event as new twice";
  EXPECT_EQ(static_cast<long long>(expected.size()), counts["new"].asInt64());
  int unexpected = 0;
  for (const std::string& line : world_.NotificationLines()) {
    Json::Value n;
    std::istringstream record(line);
    ASSERT_TRUE(Json::parseFromStream(reader, record, &n, &errors)) << line;
    auto found = expected.find({n["tag"].asString(), n["placeholders"]["%SENDER%"].asString()});
    if (found == expected.end()) {
      if (++unexpected <= 5) ADD_FAILURE() << "not an event sent: " << line;
    } else {
      ++found->second;
    }
  }
  EXPECT_EQ(unexpected, 0);
  int wrong = 0;
  for (const auto& e : expected) {
    if (e.second != 1 && ++wrong <= 5) {
      ADD_FAILURE() << e.first.first << " " << e.first.second << " notified " << e.second << " times";
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
