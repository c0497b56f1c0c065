// UsageMemcached against Debian's memcached on a private Unix socket.
#include <fcntl.h>
#include <libmemcached/memcached.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/mailsvc/conf.h"
#include "common/mailsvc/usage_memcached.h"
#include "mailsvc/test_support.h"

namespace {

using ORVA::BREVANT_SERVER::UsageMemcached;

// Fixture that runs a private memcached on a Unix socket inside the test folder, points
// usage_memcached_server at it, and keeps its own client to seed and inspect entries directly.
class UsageMemcachedTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    // Execute-only for others lets the server, running as another account, reach the socket folder
    // without listing the test folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);  // memcached runs as nobody
    std::string folder = Path("memcached");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so chmod sets 0777 for the server to create its socket
    // there.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    socket_ = folder + "/socket";
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      // -a 0777 makes the socket usable by the test process, which need not be nobody.
      execl("/usr/bin/memcached", "memcached", "-u", "nobody", "-s", socket_.c_str(), "-a", "0777", nullptr);
      _exit(127);
    }
    // Polls up to 200 times at 20 ms, about 4 seconds, stopping early once the socket exists or
    // the server has exited.
    for (int i = 0; i < 200 && access(socket_.c_str(), F_OK) != 0 && waitpid(server_, nullptr, WNOHANG) == 0; ++i)
      usleep(20000);
    ASSERT_EQ(access(socket_.c_str(), F_OK), 0) << "memcached did not start";
    // UpdateDomainUser reads the server from configuration on every call, so this redirects it to
    // the private server.
    ASSERT_EQ(mailConfSet("usage_memcached_server", socket_, true, 0), 0);
    client_ = memcached(nullptr, 0);
    ASSERT_EQ(memcached_server_add_unix_socket(client_, socket_.c_str()), MEMCACHED_SUCCESS);
  }

  void TearDown() override {
    if (client_) memcached_free(client_);
    if (server_ > 0) {
      kill(server_, SIGKILL);  // nothing to keep; a graceful stop takes a second
      waitpid(server_, nullptr, 0);
    }
    MailsvcTest::TearDown();
  }

  // Expiry 0 keeps seeded entries for the whole test; flags let a test check they survive a move.
  void Set(const std::string& key, const std::string& value, uint32_t flags = 0) {
    ASSERT_EQ(memcached_set(client_, key.data(), key.size(), value.data(), value.size(), 0, flags), MEMCACHED_SUCCESS);
  }

  // The value of key, "(missing)" when there is none.
  std::string Get(const std::string& key, uint32_t* flags = nullptr) {
    size_t length = 0;
    uint32_t got_flags = 0;
    memcached_return_t rc;
    char* value = memcached_get(client_, key.data(), key.size(), &length, &got_flags, &rc);
    if (!value) return "(missing)";
    std::string text(value, length);
    free(value);
    if (flags) *flags = got_flags;
    return text;
  }

  std::string socket_;
  pid_t server_ = -1;
  memcached_st* client_ = nullptr;
};

TEST_F(UsageMemcachedTest, MovesEveryKindInEveryDomainToTheNewName) {
  // Flags 3 on this entry check that the move carries them over to the new key.
  Set("daily_usage/count/example.com/alice", "12", 3);
  Set("daily_usage/size/example.com/alice", "40960");
  Set("daily_usage/count/example.org/alice", "2");
  Set("daily_usage/count/example.com/alicia", "7");  // another user
  Set("daily_usage/count/example.net/alice", "5");   // a domain not listed

  ASSERT_EQ(UsageMemcached::UpdateDomainUser({"example.com", "example.org"}, "alice", "alison"), 0);

  uint32_t flags = 0;
  EXPECT_EQ(Get("daily_usage/count/example.com/alison", &flags), "12");
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(Get("daily_usage/size/example.com/alison"), "40960");
  EXPECT_EQ(Get("daily_usage/count/example.org/alison"), "2");
  // No size entry existed in example.org, so none is created: a missing entry counts as nothing to
  // move.
  EXPECT_EQ(Get("daily_usage/size/example.org/alison"), "(missing)");
  for (const char* gone : {"daily_usage/count/example.com/alice", "daily_usage/size/example.com/alice",
                           "daily_usage/count/example.org/alice"})
    EXPECT_EQ(Get(gone), "(missing)") << gone;
  EXPECT_EQ(Get("daily_usage/count/example.com/alicia"), "7");
  EXPECT_EQ(Get("daily_usage/count/example.net/alice"), "5");
}

TEST_F(UsageMemcachedTest, UsageTheNewNameHasIsAddedToAndANonCountIsAFailure) {
  Set("daily_usage/count/example.com/alice", "12");
  Set("daily_usage/count/example.com/alison", "30");
  Set("daily_usage/size/example.com/alice", "not a count");
  // The count kind is moved before size, so the failure on the size value comes after the count
  // was summed: 30 plus 12 gives 42.
  EXPECT_LT(UsageMemcached::UpdateDomainUser({"example.com"}, "alice", "alison"), 0);
  EXPECT_EQ(Get("daily_usage/count/example.com/alison"), "42");
  EXPECT_EQ(Get("daily_usage/count/example.com/alice"), "(missing)");
  EXPECT_EQ(Get("daily_usage/size/example.com/alice"), "not a count");  // kept, not lost
  EXPECT_EQ(Get("daily_usage/size/example.com/alison"), "(missing)");
}

TEST_F(UsageMemcachedTest, NamesThatAreNotKeySafeAreEncoded) {
  Set("daily_usage/count/example.com/CORP%5Ccarol%20smith", "4");
  // Backslash, space and newline fall outside the allowed characters and become %5C, %20 and %0A.
  ASSERT_EQ(UsageMemcached::UpdateDomainUser({"example.com"}, "CORP\\carol smith", "CORP\\carol\nx"), 0);
  EXPECT_EQ(Get("daily_usage/count/example.com/CORP%5Ccarol%0Ax"), "4");
  EXPECT_EQ(Get("daily_usage/count/example.com/CORP%5Ccarol%20smith"), "(missing)");
}

TEST_F(UsageMemcachedTest, AnUnreachableServerIsAFailureAndAnEmptyListNeedsNone) {
  // Each server makes the call fail: a missing socket, a port nothing listens on, and port text
  // that strtol reads as 0.
  for (const char* server : {"/nonexistent/socket", "127.0.0.1:1", "127.0.0.1:notaport"}) {
    ASSERT_EQ(mailConfSet("usage_memcached_server", server, true, 0), 0);
    EXPECT_LT(UsageMemcached::UpdateDomainUser({"example.com"}, "alice", "alison"), 0) << server;
    // An empty domain list returns 0 before any connection is tried.
    EXPECT_EQ(UsageMemcached::UpdateDomainUser({}, "alice", "alison"), 0) << server;
  }
}

}  // namespace
