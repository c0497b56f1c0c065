// What root does with a synchronised-file record that the service account
// (or anyone who can write the store) put there: nothing, unless the record
// proves with the cluster's record key that a root of the cluster wrote it;
// and even then no callback from outside the package's program folders, no
// set-id bit, no write or read through a linked folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/package_paths.h"
#include "mailsvc/cluster/sync_file_record.h"
#include "tests/orva_store_tool/store_tool_test.h"

namespace store_tool_test {
namespace {

const std::string kSbin = "/var/packages/Brevant-Server/target/sbin";

// The store record of the file key.
std::string RecordKey(const std::string& file_key) { return "sync_file/" + file_key; }

// Runs as the service account.
orva::sandbox::RunOptions AsServiceAccount() {
  orva::sandbox::RunOptions options;
  options.uid = orva::sandbox::kServiceUid;
  return options;
}

const std::string kDoesNotProve = " does not prove that a root of the cluster wrote it (unsigned, changed or forged), left alone";

class SyncProof : public ::testing::TestWithParam<std::string> {
 protected:
  SyncProof() : cluster_(GetParam(), {kNodeA, kNodeB}) {}
  RunResult OnA(const std::vector<std::string>& args, orva::sandbox::RunOptions options = {}) {
    return cluster_.Tool(0, args, options);
  }
  RunResult OnB(const std::vector<std::string>& args, orva::sandbox::RunOptions options = {}) {
    return cluster_.Tool(1, args, options);
  }
  // The stored record of the file key, "" when there is none.
  std::string Stored(const std::string& file_key) {
    std::string raw;
    return cluster_.Get(RecordKey(file_key), &raw) == 0 ? raw : "";
  }
  ClusterWorlds cluster_;
};

// The reported attack: the service account registers a file whose callback
// is a shell, for root's next dump to run.
TEST_P(SyncProof, ServiceAccountCannotMakeRootRunAShell) {
  const std::string path = "/var/tmp/app.conf";
  ASSERT_EQ(cluster_.node(0).WriteFile(path, "app"), 0);
  ASSERT_EQ(cluster_.node(0).Chown(path, orva::sandbox::kServiceUid, orva::sandbox::kServiceGid), 0);
  const std::string no_key = std::string("cannot read the synchronised-file record key [") + orva::kRecordKeyFile +
                             "]: Permission denied; only root of a cluster node may write or receive "
                             "synchronised files";
  RunResult registered =
      OnA({"--syncFile", path, "/usr/bin/bash", "-c", "id -u > /tmp/pwned"}, AsServiceAccount());
  EXPECT_EQ(registered.exit_status, 1);
  EXPECT_TRUE(LoggedError(registered, no_key)) << registered.err;
  EXPECT_EQ(Stored(FileKey(path)), "") << "nothing registered";

  // Nor can it write the record into the store itself: root finds no proof.
  const std::string forged = "11:sync_file 1,1:1,17:/var/tmp/app.conf,4:4755,1:3,13:/usr/bin/bash,2:-c,"
                             "18:id -u > /tmp/pwned,3:app,";
  ASSERT_EQ(cluster_.Put(RecordKey(FileKey(path)), forged), 0);
  RunResult dumped = OnB({"--fileContentDump", FileKey(path)});
  EXPECT_EQ(dumped.exit_status, 1);
  EXPECT_TRUE(LoggedError(dumped, "stored synchronised file " + FileKey(path) + kDoesNotProve));
  EXPECT_FALSE(cluster_.node(1).Exists("/tmp/pwned")) << "the shell ran";
  EXPECT_FALSE(cluster_.node(1).Exists(path)) << "the record was acted on";

  // The service account cannot receive a file either, even a genuine one.
  // (Root registers anew once the forged record is gone: until then it is
  // left alone.)
  EXPECT_EQ(OnA({"--syncFile", path}).exit_status, 1);
  ASSERT_EQ(OnA({"--deleteFileByKey", FileKey(path)}).exit_status, 0);
  ASSERT_EQ(OnA({"--syncFile", path}).exit_status, 0);
  RunResult as_account = OnB({"--fileContentDump", FileKey(path)}, AsServiceAccount());
  EXPECT_EQ(as_account.exit_status, 1);
  EXPECT_TRUE(LoggedError(as_account, no_key));
  EXPECT_FALSE(cluster_.node(1).Exists(path));
}

TEST_P(SyncProof, NoSetIdOrStickyBitComesFromARecord) {
  const struct {
    const char* path;
    mode_t sent;
  } cases[] = {
      {"/var/tmp/setuid", 04755}, {"/var/tmp/setgid", 02750}, {"/var/tmp/both", 06711},
      {"/var/tmp/sticky", 01644}, {"/var/tmp/plain", 0640},
  };
  for (const auto& c : cases) {
    bool refused = (c.sent & 07000) != 0;
    ASSERT_EQ(cluster_.node(0).WriteFile(c.path, "#!/bin/sh\n", c.sent), 0);
    ASSERT_EQ(OnA({"--syncFile", c.path}).exit_status, 0) << c.path;
    RunResult dumped = OnB({"--fileContentDump", FileKey(c.path)});
    EXPECT_EQ(dumped.exit_status, refused ? 1 : 0) << c.path;
    struct stat st;
    int found = stat(cluster_.node(1).Path(c.path).c_str(), &st);
    EXPECT_EQ(found, refused ? -1 : 0) << c.path;
    if (found == 0) {
      EXPECT_EQ(st.st_mode & 07777, c.sent) << c.path;
    }
    char logged[160];
    snprintf(logged, sizeof(logged), "synchronised file %s asks for mode %o with set-id or sticky bits, record left alone",
             FileKey(c.path).c_str(), static_cast<unsigned>(c.sent));
    EXPECT_EQ(LoggedError(dumped, logged), refused) << c.path;
  }
}

// A folder on the record's path that is a link on the receiving node, put
// there by whoever could write the folder above it.
TEST_P(SyncProof, ReceivedFileIsNeverWrittenThroughALinkedFolder) {
  const std::string path = "/var/tmp/conf.d/sub/x.conf";
  ASSERT_EQ(cluster_.node(0).WriteFile(path, "synchronised"), 0);
  ASSERT_EQ(OnA({"--syncFile", path}).exit_status, 0);
  ASSERT_EQ(cluster_.node(1).WriteFile("/var/tmp/elsewhere/sub/x.conf", "victim"), 0);
  ASSERT_EQ(cluster_.node(1).MakeDir("/var/tmp/conf.d"), 0);
  for (const auto& link : std::vector<std::pair<std::string, std::string>>{
           {"/var/tmp/conf.d/sub", "/var/tmp/elsewhere/sub"},
           {"/var/tmp/conf.d", "/var/tmp/elsewhere"},
       }) {
    std::error_code ignored;
    std::filesystem::remove_all(cluster_.node(1).Path(link.first), ignored);
    ASSERT_EQ(symlink(link.second.c_str(), cluster_.node(1).Path(link.first).c_str()), 0);
    RunResult dumped = OnB({"--fileContentDump", FileKey(path)});
    EXPECT_EQ(dumped.exit_status, 1) << link.first;
    EXPECT_TRUE(LoggedError(dumped, "cannot open the folder of synchronised file " + FileKey(path) + " [" + path +
                                        "] without following a link: Too many levels of symbolic links"))
        << link.first;
    EXPECT_EQ(cluster_.node(1).ReadFile("/var/tmp/elsewhere/sub/x.conf"), "victim") << link.first;
  }
}

// --uploadFile reads the path of the stored record: a record nobody proved
// must not make root copy a root-only file into the store.
TEST_P(SyncProof, UploadNeverReadsAFileThatAnUnprovenRecordNames) {
  ASSERT_EQ(cluster_.node(0).WriteFile("/var/tmp/shadow", "root-only secret", 0600), 0);
  ASSERT_EQ(cluster_.node(0).WriteFile("/var/tmp/public", "public"), 0);
  ASSERT_EQ(OnA({"--setFile", "genuine", "/var/tmp/public"}).exit_status, 0);
  const std::string genuine = Stored("genuine");
  ASSERT_NE(genuine.find("/var/tmp/public"), std::string::npos);
  mailsvc::cluster::SyncFileRecord record;
  record.version = 1;
  record.path = "/var/tmp/shadow";
  std::string other_path = genuine;
  other_path.replace(other_path.find("/var/tmp/public"), 15, "/var/tmp/shadow");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"unsigned", "11:sync_file 1,1:1,15:/var/tmp/shadow,3:644,1:0,0:,"},
      {"signed with a key of the forger's",
       mailsvc::cluster::EncodeSyncFileRecord(record, RecordKey("forged"), std::string(32, 'f'))},
      {"a genuine record with its path changed", other_path},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(cluster_.Put(RecordKey("forged"), c.text), 0) << c.what;
    RunResult uploaded = OnA({"--uploadFile", "forged"});
    EXPECT_EQ(uploaded.exit_status, 1) << c.what;
    EXPECT_TRUE(LoggedError(uploaded, "stored synchronised file forged" + kDoesNotProve)) << c.what;
    EXPECT_TRUE(Stored("forged") == c.text) << c.what << ": the record was replaced";
  }
}

TEST_P(SyncProof, UploadNeverReadsThroughALinkedFolder) {
  ASSERT_EQ(cluster_.node(0).WriteFile("/var/tmp/pub/f", "public"), 0);
  ASSERT_EQ(OnA({"--setFile", "f", "/var/tmp/pub/f"}).exit_status, 0);
  const std::string stored = Stored("f");
  ASSERT_EQ(cluster_.node(0).WriteFile("/var/tmp/private/f", "root-only secret", 0600), 0);
  std::error_code ignored;
  std::filesystem::remove_all(cluster_.node(0).Path("/var/tmp/pub"), ignored);
  ASSERT_EQ(symlink("/var/tmp/private", cluster_.node(0).Path("/var/tmp/pub").c_str()), 0);
  RunResult uploaded = OnA({"--uploadFile", "f"});
  EXPECT_EQ(uploaded.exit_status, 1);
  EXPECT_TRUE(LoggedError(uploaded, "cannot open synchronised file [/var/tmp/pub/f]: Too many levels of symbolic links"));
  EXPECT_TRUE(Stored("f") == stored) << "the secret was stored";
}

// A genuine record changed in any byte, moved to another key, or read on a
// node that holds another cluster's key proves nothing.
TEST_P(SyncProof, ChangedOrMovedRecordIsLeftAlone) {
  const std::string path = "/var/tmp/aaaa.conf";
  ASSERT_EQ(cluster_.node(0).WriteFile(path, "genuine content"), 0);
  ASSERT_EQ(OnA({"--syncFile", path}).exit_status, 0);
  const std::string key = FileKey(path);
  const std::string genuine = Stored(key);
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = genuine;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* what;
    std::string store_key;  // where the record is put
    std::string text;
  } cases[] = {
      {"content changed", key, changed("genuine content", "changed content")},
      {"path changed", key, changed(path, "/var/tmp/bbbb.conf")},
      {"mode changed", key, changed("3:644,", "3:666,")},
      {"moved to another key", FileKey("/var/tmp/bbbb.conf"), genuine},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(cluster_.Put(RecordKey(c.store_key), c.text), 0) << c.what;
    RunResult dumped = OnB({"--fileContentDump", c.store_key});
    EXPECT_EQ(dumped.exit_status, 1) << c.what;
    EXPECT_TRUE(LoggedError(dumped, "stored synchronised file " + c.store_key + kDoesNotProve)) << c.what;
    EXPECT_FALSE(cluster_.node(1).Exists(path)) << c.what;
    EXPECT_FALSE(cluster_.node(1).Exists("/var/tmp/bbbb.conf")) << c.what;
  }

  // The untouched record is received; on a node of another cluster it is not.
  ASSERT_EQ(cluster_.Put(RecordKey(key), genuine), 0);
  ASSERT_EQ(OnB({"--fileContentDump", key}).exit_status, 0);
  EXPECT_EQ(cluster_.node(1).ReadFile(path), "genuine content");
  ASSERT_EQ(cluster_.node(1).WriteFile(orva::kRecordKeyFile, std::string(32, 'o'), 0600), 0);
  ASSERT_EQ(cluster_.node(1).WriteFile(path, "kept"), 0);
  RunResult other_cluster = OnB({"--fileContentDump", key});
  EXPECT_EQ(other_cluster.exit_status, 1);
  EXPECT_TRUE(LoggedError(other_cluster, "stored synchronised file " + key + kDoesNotProve));
  EXPECT_EQ(cluster_.node(1).ReadFile(path), "kept");
}

// Even a record a root wrote runs, as root, only a program of the package's
// that nobody but root can change; otherwise the record is left alone.
TEST_P(SyncProof, CallbackMustBeAPackageProgramOnlyRootCanChange) {
  auto& b = cluster_.node(1);
  ASSERT_EQ(b.InstallStandin(kSbin + "/cb-good"), 0);
  ASSERT_EQ(b.InstallStandin(kSbin + "/cb-group-writable"), 0);
  ASSERT_EQ(chmod(b.Path(kSbin + "/cb-group-writable").c_str(), 0775), 0);
  ASSERT_EQ(b.InstallStandin(kSbin + "/cb-accounts"), 0);
  ASSERT_EQ(b.Chown(kSbin + "/cb-accounts", orva::sandbox::kServiceUid, orva::sandbox::kServiceGid), 0);
  ASSERT_EQ(b.InstallStandin(kSbin + "/open/cb-in-open"), 0);
  ASSERT_EQ(b.Chown(kSbin + "/open", orva::sandbox::kServiceUid, orva::sandbox::kServiceGid), 0);
  ASSERT_EQ(symlink((kSbin + "/cb-good").c_str(), b.Path(kSbin + "/cb-link").c_str()), 0);
  ASSERT_EQ(symlink("/var/tmp", b.Path(kSbin + "/linked").c_str()), 0);
  ASSERT_EQ(b.InstallStandin("/var/tmp/cb-outside"), 0);

  const std::string path = "/var/tmp/c.conf";
  ASSERT_EQ(cluster_.node(0).WriteFile(path, "new"), 0);
  const std::string someone = "someone other than root can change it or a folder on its way";
  const struct {
    std::string program;
    std::string reason;  // "" for the one that runs
  } cases[] = {
      {"/usr/bin/touch", "it is not in the package's program folders"},
      {"/var/tmp/cb-outside", "it is not in the package's program folders"},
      {kSbin + "/../../../../var/tmp/cb-outside", "its path goes up a folder"},
      {"cb-good", "it is not in the package's program folders"},
      {kSbin + "/cb-group-writable", someone},
      {kSbin + "/cb-accounts", someone},
      {kSbin + "/open/cb-in-open", someone},
      {kSbin + "/cb-link", "it is reached through a symbolic link"},
      {kSbin + "/linked/cb-outside", "it is reached through a symbolic link"},
      {kSbin + "/cb-missing", "No such file or directory"},
      {kSbin + "/cb-good", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(OnA({"--syncFile", path, c.program, "/tmp/ran"}).exit_status, 0) << c.program;
    ASSERT_EQ(b.WriteFile(path, "stale"), 0);
    RunResult dumped = OnB({"--fileContentDump", FileKey(path)});
    if (c.reason.empty()) {
      EXPECT_EQ(dumped.exit_status, 0) << c.program;
      EXPECT_EQ(b.ReadFile(path), "new");
      continue;
    }
    EXPECT_EQ(dumped.exit_status, 1) << c.program;
    EXPECT_TRUE(LoggedError(dumped, "callback [" + c.program + "] of synchronised file " + FileKey(path) +
                                        " is not run: " + c.reason + "; record left alone"))
        << c.program;
    EXPECT_EQ(b.ReadFile(path), "stale") << c.program << ": the record was acted on";
  }
  EXPECT_FALSE(b.Exists("/tmp/ran"));
  auto calls = b.StandinCalls();
  ASSERT_EQ(calls.size(), 1u) << "only the package's own program ran";
  EXPECT_EQ(calls[0].name, "cb-good");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/tmp/ran"});
  EXPECT_EQ(calls[0].euid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, SyncProof, ::testing::ValuesIn(orva::sandbox::StoreEngines()));

}  // namespace
}  // namespace store_tool_test
