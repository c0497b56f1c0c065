/*
 * Tests the anti-virus component against a fake appliance tree under the test folder.
 * SetAntiVirusRoot points every fixed path of the component there, and TearDown restores it.
 * Packed and Text write signature databases into the live folder, and InDb and Parked report where
 * a file sits after a load or unload. The tests cover store status records, the engine's execute
 * check, signature counting, moving Safe Browsing and extra databases in and out, and signalling
 * the process named in the pid file.
 */
#include "common/mailsvc/antivirus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/mailsvc/store.h"
#include "mailsvc/antivirus_testing.h"
#include "mailsvc/test_support.h"

namespace {

namespace fs = std::filesystem;

// These are the component's absolute folders without the leading slash, because the component
// prepends the root to its absolute paths.
constexpr char kDb[] = "var/packages/Brevant-Server/target/share/clamav";
constexpr char kDisabled[] = "var/packages/Brevant-Server/target/share/clamav-disabled";

class AntiVirusTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    fs::create_directories(Path(kDb));
    fs::create_directories(Path("var/run/brevant_server"));
    fs::create_directories(Path("var/packages/Brevant-Server/target/sbin"));
    fs::create_directories(Path("etc"));
    mailsvc::testing::SetAntiVirusRoot(dir_);
  }
  void TearDown() override {
    mailsvc::testing::SetAntiVirusRoot("");
    MailsvcTest::TearDown();
  }
  // A packed database with a 512-byte header naming its signature count.
  void Packed(const std::string& name, int signatures) {
    // The component reads the fourth colon-separated field as the count. Padding the header to 512
    // bytes keeps the body beyond the part that the component reads.
    std::string header = "ClamAV-VDB:09 Mar 2025 08-19 +0000:27000:" + std::to_string(signatures) +
                         ":90:0123:sig:builder:1741508376";
    header.resize(512, ' ');
    WriteFile(std::string(kDb) + "/" + name, header + "compressed body");
  }
  void Text(const std::string& name, const std::string& content) { WriteFile(std::string(kDb) + "/" + name, content); }
  bool InDb(const std::string& name) { return fs::exists(Path(std::string(kDb) + "/" + name)); }
  bool Parked(const std::string& name) { return fs::exists(Path(std::string(kDisabled) + "/" + name)); }
};

TEST_F(AntiVirusTest, StatusRecordsAreSetAndCleared) {
  std::string value;
  EXPECT_EQ(AntiVirus::AntiVirusStatusSet(ANTI_VIRUS_STATUS_DB_DOWNLOADING), 0);
  EXPECT_EQ(AntiVirus::AntiVirusStatusSet(ANTI_VIRUS_STATUS_DB_DOWNLOAD_FAIL), 0);
  // Keys carry the status's enum number: DOWNLOADING maps to 4 and DOWNLOAD_FAIL to 5, so clearing
  // one must leave the other.
  EXPECT_EQ(mailsvc::BackendStore().Get("antivirus/status/4", &value), 0);
  EXPECT_EQ(AntiVirus::AntiVirusStatusClear(ANTI_VIRUS_STATUS_DB_DOWNLOADING), 0);
  EXPECT_EQ(mailsvc::BackendStore().Get("antivirus/status/4", &value), mailsvc::kStoreNotFound);
  EXPECT_EQ(mailsvc::BackendStore().Get("antivirus/status/5", &value), 0);
  EXPECT_EQ(AntiVirus::AntiVirusStatusClear(ANTI_VIRUS_STATUS_RUNNING), 0);  // never set: no error
}

TEST_F(AntiVirusTest, SupportNeedsAnExecutableEngine) {
  const std::string clamd = "var/packages/Brevant-Server/target/sbin/clamd";
  // There is no engine file yet. A file without execute bits also fails the X_OK check, and only
  // mode 0755 passes.
  EXPECT_FALSE(IsSupportAntiVirus());
  WriteFile(clamd, "#!/bin/sh\n");
  chmod(Path(clamd).c_str(), 0644);
  EXPECT_FALSE(IsSupportAntiVirus());
  chmod(Path(clamd).c_str(), 0755);
  EXPECT_TRUE(IsSupportAntiVirus());
}

TEST_F(AntiVirusTest, CountsHeaderAndTextSignatures) {
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 0);
  Packed("main.cvd", 100);
  Packed("daily.cld", 20);
  Packed("bytecode.cvd", 3);
  Text("junk.ndb", "# comment\nSig.A:0:*:41414141\n\nSig.B:0:*:42424242\n");
  Text("rogue.hdb", "d41d8cd98f00b204e9800998ecf8427e:0:Empty\n");
  Text("broken.cld", "not a database");        // no header: no signatures
  Text("freshclam.dat", "state of the downloader");  // not a database
  // The headers give 100 + 20 + 3, and the text files add junk.ndb's two signature lines (its
  // comment and empty line are skipped) plus rogue.hdb's one line, for 126. broken.cld lacks the
  // header magic, and freshclam.dat has no database extension.
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 126);
}

TEST_F(AntiVirusTest, SafeBrowsingIsParkedAndPutBack) {
  Packed("main.cvd", 1);
  // Load fails only when no matching file is in the live folder afterwards, while unloading when
  // nothing matches succeeds.
  EXPECT_LT(AntiVirus::SafeBrowsingDBLoad(), 0);  // nothing to load anywhere
  EXPECT_TRUE(Logged("no Safe Browsing database to load"));
  EXPECT_EQ(AntiVirus::SafeBrowsingDBUnload(), 0);  // nothing to take out
  Packed("safebrowsing.cvd", 5);
  EXPECT_EQ(AntiVirus::SafeBrowsingDBLoad(), 0);  // already in place
  EXPECT_EQ(AntiVirus::SafeBrowsingDBUnload(), 0);
  EXPECT_FALSE(InDb("safebrowsing.cvd"));
  EXPECT_TRUE(Parked("safebrowsing.cvd"));
  EXPECT_TRUE(InDb("main.cvd"));
  // With Safe Browsing parked, only main's 1 is counted. After putting it back the count is 1 + 5.
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 1);
  EXPECT_EQ(AntiVirus::SafeBrowsingDBLoad(), 0);
  EXPECT_TRUE(InDb("safebrowsing.cvd"));
  EXPECT_FALSE(Parked("safebrowsing.cvd"));
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 6);
}

TEST_F(AntiVirusTest, ExtraSignaturesAreEveryUnofficialDatabase) {
  Packed("main.cvd", 10);
  Packed("daily.cld", 10);
  Packed("safebrowsing.cld", 10);
  Text("junk.ndb", "A:0:*:41\n");
  Text("rogue.hdb", "B:0:C\n");
  // Extra means every signature file except packed main, daily, bytecode and safebrowsing. The two
  // text databases go to extra/ and the three packed ones stay.
  EXPECT_EQ(AntiVirus::ExtraDBUnload(), 0);
  EXPECT_FALSE(InDb("junk.ndb"));
  EXPECT_FALSE(InDb("rogue.hdb"));
  EXPECT_TRUE(Parked("extra/junk.ndb"));
  EXPECT_TRUE(InDb("main.cvd"));
  EXPECT_TRUE(InDb("daily.cld"));
  EXPECT_TRUE(InDb("safebrowsing.cld"));
  // The three headers give 30, and the two one-line text files bring it to 32 once they are back.
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 30);
  EXPECT_EQ(AntiVirus::ExtraDBLoad(), 0);
  EXPECT_TRUE(InDb("junk.ndb"));
  EXPECT_TRUE(InDb("rogue.hdb"));
  EXPECT_EQ(AntiVirus::AllDBPatternNumGet(), 32);
  fs::remove(Path(std::string(kDb) + "/junk.ndb"));
  fs::remove(Path(std::string(kDb) + "/rogue.hdb"));
  EXPECT_LT(AntiVirus::ExtraDBLoad(), 0);  // the script never downloaded any
}

TEST_F(AntiVirusTest, ReloadSignalsTheRunningClamd) {
  EXPECT_LT(AntiVirus::ReloadClamd(), 0);  // no pid file
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  // The mask is blocked before fork, so the child inherits it and sigwait can collect SIGUSR2
  // rather than have it delivered. The parent unblocks it for itself afterwards.
  sigprocmask(SIG_BLOCK, &usr2, nullptr);
  int named[2];
  ASSERT_EQ(pipe(named), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only a process named clamd gets the signal.
    prctl(PR_SET_NAME, "clamd");
    // The pipe byte tells the parent the rename is done, so the signal call finds the name clamd.
    if (write(named[1], "x", 1) != 1) _exit(2);
    int received = 0;
    // alarm ends the child if no signal arrives, so the test cannot hang.
    alarm(10);
    sigwait(&usr2, &received);
    _exit(received == SIGUSR2 ? 0 : 1);
  }
  sigprocmask(SIG_UNBLOCK, &usr2, nullptr);
  char byte;
  ASSERT_EQ(read(named[0], &byte, 1), 1);
  close(named[0]);
  close(named[1]);
  // The pid file holds the child's pid followed by a newline.
  WriteFile("var/run/brevant_server/clamd.pid", std::to_string(child) + "\n");
  EXPECT_EQ(AntiVirus::ReloadClamd(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Exit status 0 means the child received SIGUSR2.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
