// orva_imap_plugin in a world: the three key-value files, the links in
// Dovecot's module folder, the daemon script (a recording stand-in), and the
// edited configuration checked by Debian's doveconf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/dovecot_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

const char kExtraPlugins[] = "/var/packages/Brevant-Server/etc/extra_plugins";
const char kMailConf[] = "/var/packages/Brevant-Server/target/etc/dovecot/conf.d/10-mail.conf";
const char kPluginConf[] = "/var/packages/Brevant-Server/target/etc/dovecot/conf.d/90-plugin.conf";
// SetPlugins writes these three files in this order, and the program is expected to edit them in
// the same order: when one fails, files earlier in the list stay changed and later ones do not.
const char* const kConfigFiles[] = {kExtraPlugins, kMailConf, kPluginConf};
// Dovecot loads modules from here. SetUp puts the quota and notify modules in it, so a name found
// here needs no link, while a name found only in kClientDir gets a link here.
const char kModuleDir[] = "/var/packages/Brevant-Server/target/lib/dovecot";
const char kClientDir[] = "/var/packages/Scrivo/target/lib";
// SetUp creates this folder owned by the service account, and the program creates kLockFile inside
// it; one test removes the folder so the lock cannot be taken.
const char kLockDir[] = "/var/lock/brevant_server";
const char kLockFile[] = "/var/lock/brevant_server/orva_dovecot_conf_lock";
const char kDaemonScript[] = "/var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh";
const std::string kProgram = std::string(kBinDir) + "/orva_imap_plugin";

class ImapPlugin : public ::testing::Test {
 protected:
  // Every test starts from this world: the lock folder, the recorded daemon script, two modules in
  // Dovecot's folder, one client library, a Dovecot configuration that includes two of the edited
  // files, and mail_plugins set to quota in all three.
  void SetUp() override {
    ASSERT_EQ(world_.MakeDir(kLockDir, 0755), 0);
    // The lock file is checked later to be owned by the service account, which requires the folder
    // to belong to that account.
    ASSERT_EQ(world_.Chown(kLockDir, kServiceUid, kServiceGid), 0);
    // The installed daemon script records every call, and tests count restarts through
    // StandinCalls("dovecot.sh").
    ASSERT_EQ(world_.InstallStandin(kDaemonScript), 0);
    ASSERT_EQ(world_.WriteFile(std::string(kModuleDir) + "/lib10_quota_plugin.so", "module"), 0);
    ASSERT_EQ(world_.WriteFile(std::string(kModuleDir) + "/lib20_notify_plugin.so", "module"), 0);
    ASSERT_EQ(world_.WriteFile(std::string(kClientDir) + "/lib99_scrivo_notify_plugin.so", "client"), 0);
    // Only 10-mail.conf and 90-plugin.conf are included, so doveconf checks those two, while the
    // extra_plugins file is checked only by reading it back.
    ASSERT_EQ(WriteDovecotConfig(world_, "!include conf.d/10-mail.conf\n!include conf.d/90-plugin.conf\n"), 0);
    SetPlugins("quota");
  }

  // The same value of mail_plugins in the three files, each in its own form.
  void SetPlugins(const std::string& value) {
    // Each file gets its own line form: no space before '=' here, spaces on both sides in
    // 10-mail.conf with a second key that must survive, and an indented line inside a protocol
    // imap block in 90-plugin.conf.
    ASSERT_EQ(world_.WriteFile(kExtraPlugins, "mail_plugins= " + value + "\n"), 0);
    ASSERT_EQ(world_.WriteFile(kMailConf, "mail_plugins = " + value + "\nmail_privileged_group = mail\n"), 0);
    ASSERT_EQ(world_.WriteFile(kPluginConf, "protocol imap {\n  mail_plugins = " + value + "\n}\n"), 0);
  }

  // The files as SetPlugins wrote them.
  void ExpectUnchanged(const std::string& value) {
    EXPECT_EQ(world_.ReadFile(kExtraPlugins), "mail_plugins= " + value + "\n");
    EXPECT_EQ(world_.ReadFile(kMailConf), "mail_plugins = " + value + "\nmail_privileged_group = mail\n");
    EXPECT_EQ(world_.ReadFile(kPluginConf), "protocol imap {\n  mail_plugins = " + value + "\n}\n");
  }

  // The files as the program writes them back.
  void ExpectPlugins(const std::string& value) {
    // Unlike SetPlugins, every file comes back as "mail_plugins= ", with other lines and the
    // indentation kept. A file still in " = " form was therefore not rewritten, which is how
    // ExpectUnchanged and ExpectPlugins tell apart an untouched file from an edited one.
    EXPECT_EQ(world_.ReadFile(kExtraPlugins), "mail_plugins= " + value + "\n");
    EXPECT_EQ(world_.ReadFile(kMailConf), "mail_plugins= " + value + "\nmail_privileged_group = mail\n");
    EXPECT_EQ(world_.ReadFile(kPluginConf), "protocol imap {\n  mail_plugins= " + value + "\n}\n");
  }

  // readlink prints the target followed by a newline, so callers compare against a path ending in
  // "\n". A missing file or a non-link makes readlink fail, and that result becomes "(no link)" so
  // the mismatch is readable.
  std::string LinkTarget(const std::string& path) {
    RunResult result = world_.RunScenario("readlink " + path);
    return result.exit_status == 0 ? result.out : "(no link)";
  }

  World world_;
};

TEST_F(ImapPlugin, AddLinksTheClientsLibraryEditsTheThreeFilesAndRestartsDovecot) {
  // With quota already set, "notify" is found in Dovecot's folder and "scrivo_notify" only in the
  // client folder, so both are appended in argument order and only the second is linked.
  RunResult result = world_.Run(kProgram, {"add", "notify", "scrivo_notify"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
  ExpectPlugins("quota notify scrivo_notify");
  // notify is Dovecot's own module: no link; scrivo_notify is the client's.
  EXPECT_EQ(LinkTarget(std::string(kModuleDir) + "/lib99_scrivo_notify_plugin.so"),
            std::string(kClientDir) + "/lib99_scrivo_notify_plugin.so\n");
  // The existing module file still holds "module", which shows add did not replace it with a link.
  EXPECT_EQ(world_.ReadFile(std::string(kModuleDir) + "/lib20_notify_plugin.so"), "module");
  auto calls = world_.StandinCalls("dovecot.sh");
  // Exactly one restart per run, whatever the number of names added.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>({"restart"}));

  RunResult doveconf = CheckDovecotConfig(world_);
  EXPECT_EQ(doveconf.exit_status, 0) << doveconf.err;
  // doveconf prints values with spaces around '=', so these searches confirm Dovecot parsed the
  // program's "mail_plugins= " form in both the top-level and the protocol imap scopes.
  EXPECT_NE(doveconf.out.find("mail_plugins = quota notify scrivo_notify\n"), std::string::npos) << doveconf.out;
  EXPECT_NE(doveconf.out.find("protocol imap {\n  mail_plugins = quota notify scrivo_notify\n}"), std::string::npos)
      << doveconf.out;

  // The lock file was made for the service account.
  RunResult lock = world_.RunScenario(std::string("stat -c '%U %a' ") + kLockFile);
  // The stat format prints the owner's name and the octal mode, so this checks both the lock
  // file's owner and its permissions of 644.
  EXPECT_EQ(lock.out, "Brevant-Server 644\n");

  // Remove deletes the link and re-sorts what is left.
  RunResult removed = world_.Run(kProgram, {"remove", "scrivo_notify"});
  EXPECT_EQ(removed.exit_status, 0);
  // After removal, the remaining "quota notify" comes back sorted as "notify quota", not in its
  // old order.
  ExpectPlugins("notify quota");
  EXPECT_FALSE(world_.Exists(std::string(kModuleDir) + "/lib99_scrivo_notify_plugin.so"));
  // Remove restarts too, which brings the count to two for the whole test.
  EXPECT_EQ(world_.StandinCalls("dovecot.sh").size(), 2u);
  EXPECT_EQ(CheckDovecotConfig(world_).exit_status, 0);
}

TEST_F(ImapPlugin, EditsTheListAsAddAndRemoveDo) {
  // The cases pin down the list rules: add skips a name only when it is already last; add keeps
  // the empty token, so "" becomes " notify"; add drops a name found in neither folder; remove
  // sorts what is left and collapses duplicates, so "quota notify quota" minus an absent name
  // becomes "notify quota".
  const struct {
    const char* before;
    std::vector<std::string> args;
    const char* after;
  } cases[] = {
      {"quota notify", {"add", "notify"}, "quota notify"},             // last already: one copy
      {"notify quota", {"add", "notify"}, "notify quota notify"},      // elsewhere: a second copy
      {"", {"add", "notify"}, " notify"},                              // the empty token stays
      {"quota", {"add", "nowhere"}, "quota"},                          // in neither folder: left out
      {"quota notify imap_quota", {"remove", "notify"}, "imap_quota quota"},
      {"quota notify quota", {"remove", "absent"}, "notify quota"},
      {"", {"remove", "notify"}, ""},
  };
  // Each case restarts, including those that leave the value as it was, so the expected count
  // rises by one on every pass.
  int restarts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " " + c.args[0] + " " + c.args[1]);
    SetPlugins(c.before);
    RunResult result = world_.Run(kProgram, c.args);
    EXPECT_EQ(result.exit_status, 0);
    ExpectPlugins(c.after);
    EXPECT_EQ(world_.StandinCalls("dovecot.sh").size(), static_cast<size_t>(++restarts));
  }
}

// Dovecot loads the client's library as root: one that anybody but root could
// have put there or changed, or that is reached through a link, is not linked
// and its name is left out.
TEST_F(ImapPlugin, AClientLibraryNotRootsAloneIsNotLinked) {
  const std::string library = std::string(kClientDir) + "/lib99_scrivo_notify_plugin.so";
  // This folder is root's with mode 0755 like the client folder, so the link cases change only the
  // path form, not ownership or mode.
  const std::string elsewhere = "/var/lib/scrivo";  // root's, 0755, like the client folder
  const struct {
    const char* name;
    std::string scenario;  // run as root before the program
    std::string error;
  } cases[] = {
      {"owned by a user", "chown 1025 " + library, "Operation not permitted"},
      {"group-writable", "chmod 0664 " + library, "Operation not permitted"},
      {"in a folder a user owns", std::string("chown 1025 ") + kClientDir, "Operation not permitted"},
      {"in a folder others may write", std::string("chmod 1777 ") + kClientDir, "Operation not permitted"},
      {"package folder a user owns", "chown 1025 /var/packages/Scrivo", "Operation not permitted"},
      {"the library a link", "mv " + library + " " + elsewhere + "/ && ln -s " + elsewhere +
           "/lib99_scrivo_notify_plugin.so " + library,
       "Operation not permitted"},  // a link's mode lets anybody write it
      {"the folder a link", std::string("rm -r ") + kClientDir + " && ln -s " + elsewhere + " " + kClientDir,
       "Too many levels of symbolic links"},
      {"not a regular file", "rm " + library + " && mkdir -m 0755 " + library, "not a regular file"},
  };
  // Each case builds its own World, so one case's chown or chmod cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    ASSERT_EQ(world.MakeDir(kLockDir), 0);
    ASSERT_EQ(world.InstallStandin(kDaemonScript), 0);
    // The files start in the program's own write-back form, so an unchanged "quota" here reads the
    // same whether or not a file was rewritten.
    for (const char* file : kConfigFiles) ASSERT_EQ(world.WriteFile(file, "mail_plugins= quota\n"), 0);
    ASSERT_EQ(world.WriteFile(library, "client"), 0);
    ASSERT_EQ(world.WriteFile(elsewhere + "/lib99_scrivo_notify_plugin.so", "client"), 0);
    // Every folder on the path is reset to 0755 after the writes, so the scenario's single change
    // is the only deviation from root-owned, 0755 folders.
    for (const char* folder : {"/var", "/var/packages", "/var/packages/Scrivo", "/var/packages/Scrivo/target",
                               kClientDir, "/var/lib", elsewhere.c_str()})
      ASSERT_EQ(world.MakeDir(folder, 0755), 0);
    // The scenario makes exactly one change (owner, mode, link or file type) before the program
    // runs.
    ASSERT_EQ(world.RunScenario(c.scenario).exit_status, 0);

    RunResult result = world.Run(kProgram, {"add", "scrivo_notify"});
    // A refused library is not an error for the run as a whole: the exit status stays 0 and one
    // refusal line is logged.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ErrorTexts(result, "orva_imap_plugin"),
              std::vector<std::string>({"refuse to link [" + library + "]: " + c.error}));
    EXPECT_FALSE(world.Exists(std::string(kModuleDir) + "/lib99_scrivo_notify_plugin.so"));
    for (const char* file : kConfigFiles) EXPECT_EQ(world.ReadFile(file), "mail_plugins= quota\n") << file;
    // The restart still happens even though nothing was added.
    EXPECT_EQ(world.StandinCalls("dovecot.sh").size(), 1u);
  }
}

TEST_F(ImapPlugin, ARegularFileInTheModuleFolderIsLeftAloneAndRemoveKeepsIt) {
  const std::string in_modules = std::string(kModuleDir) + "/lib99_scrivo_notify_plugin.so";
  // A regular file already sits where the link would go, so add must neither overwrite nor link
  // it, yet the name is still added to the list.
  ASSERT_EQ(world_.WriteFile(in_modules, "installed by hand"), 0);
  EXPECT_EQ(world_.Run(kProgram, {"add", "scrivo_notify"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(in_modules), "installed by hand");
  ExpectPlugins("quota scrivo_notify");
  // Remove drops the name but keeps the file, since the file is not a link.
  EXPECT_EQ(world_.Run(kProgram, {"remove", "scrivo_notify"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(in_modules), "installed by hand");
  ExpectPlugins("quota");
}

// Names that are not module names never reach a file name or a
// configuration line; Dovecot still accepts the configuration.
TEST_F(ImapPlugin, NamesThatAreNotModuleNamesAreLeftOut) {
  // Only a bait in the client's folder: a library whose name a path-like
  // plugin name could be made to match.
  ASSERT_EQ(world_.RunScenario(std::string("rm ") + kClientDir + "/lib99_scrivo_notify_plugin.so").exit_status, 0);
  // The client's real library is removed, so this library is the only one in the client folder
  // when the path-like names are tried.
  ASSERT_EQ(world_.WriteFile(std::string(kClientDir) + "/lib_x_plugin.so", "client"), 0);
  // Each entry is expected to yield exactly one logged error: path forms, "..", an embedded space,
  // an embedded newline that would start a new configuration line, a trailing newline, and the
  // empty name.
  const std::vector<std::string> bad = {"../../../../tmp/x", "/tmp/x", "..", "a b", "x\nmail_location = mbox:/tmp",
                                        "notify\n", ""};
  std::vector<std::string> args = {"add"};
  args.insert(args.end(), bad.begin(), bad.end());
  // A valid name after the rejected ones is still added, so rejection skips that name and does not
  // end the run.
  args.push_back("notify");
  RunResult result = world_.Run(kProgram, args);
  EXPECT_EQ(result.exit_status, 0);
  ExpectPlugins("quota notify");
  EXPECT_EQ(ErrorTexts(result, "orva_imap_plugin").size(), bad.size());
  // Only the two modules set up in SetUp remain, which shows no link was made for any rejected
  // name.
  EXPECT_EQ(world_.RunScenario(std::string("ls -A ") + kModuleDir).out, "lib10_quota_plugin.so\nlib20_notify_plugin.so\n");
  EXPECT_EQ(world_.RunScenario("ls -A /tmp").out, "");
  RunResult doveconf = CheckDovecotConfig(world_);
  EXPECT_EQ(doveconf.exit_status, 0) << doveconf.err;
  // The configuration line that the newline entry tried to inject never reached Dovecot.
  EXPECT_EQ(doveconf.out.find("mbox:"), std::string::npos);

  // On remove, "a b" is rejected and "quota" is removed, which leaves "notify".
  RunResult removed = world_.Run(kProgram, {"remove", "a b", "quota"});
  EXPECT_EQ(removed.exit_status, 0);
  ExpectPlugins("notify");
}

TEST_F(ImapPlugin, WithoutTheLockAddGoesOnAndRemoveChangesNothing) {
  // The lock folder is missing, so the lock cannot be taken.
  ASSERT_EQ(world_.RunScenario(std::string("rmdir ") + kLockDir).exit_status, 0);
  // Remove needs the lock: without it, the run exits with 255, leaves the files in SetPlugins'
  // form, and does not restart Dovecot.
  RunResult removed = world_.Run(kProgram, {"remove", "quota"});
  EXPECT_EQ(removed.exit_status, 255);
  ExpectUnchanged("quota");
  EXPECT_EQ(ErrorTexts(removed, "orva_imap_plugin"),
            std::vector<std::string>({std::string("Failed to get lock [") + kLockFile + "] error[No such file or directory]"}));
  EXPECT_TRUE(world_.StandinCalls("dovecot.sh").empty());

  // Add goes on without the lock, logging three error texts, editing every file and restarting
  // once.
  RunResult added = world_.Run(kProgram, {"add", "notify"});
  EXPECT_EQ(added.exit_status, 0);
  ExpectPlugins("quota notify");
  EXPECT_EQ(ErrorTexts(added, "orva_imap_plugin").size(), 3u);
  EXPECT_EQ(world_.StandinCalls("dovecot.sh").size(), 1u);
}

TEST_F(ImapPlugin, AFileThatCannotBeEditedStopsTheRunBeforeTheRestart) {
  // A value longer than the 511 bytes the reader takes.
  ASSERT_EQ(world_.WriteFile(kMailConf, "mail_plugins = " + std::string(600, 'q') + "\n"), 0);
  // The 600-character value in 10-mail.conf cannot be read, so the run stops at that file with
  // status 255.
  RunResult added = world_.Run(kProgram, {"add", "notify"});
  EXPECT_EQ(added.exit_status, 255);
  EXPECT_EQ(ErrorTexts(added, "orva_imap_plugin"),
            std::vector<std::string>({"Failed to get key value from mail_plugins", std::string("set ") + kMailConf + " fail"}));
  // extra_plugins comes first in the edit order and was already rewritten; 90-plugin.conf comes
  // after the failure and keeps its " = " form.
  EXPECT_EQ(world_.ReadFile(kExtraPlugins), "mail_plugins= quota notify\n") << "earlier files stay changed";
  EXPECT_EQ(world_.ReadFile(kPluginConf), "protocol imap {\n  mail_plugins = quota\n}\n");
  EXPECT_TRUE(world_.StandinCalls("dovecot.sh").empty());

  RunResult removed = world_.Run(kProgram, {"remove", "notify"});
  EXPECT_EQ(removed.exit_status, 255);
  // The second run edits extra_plugins again (from "quota notify" back to "quota") and then fails
  // at the same file, so still no restart happens.
  EXPECT_EQ(world_.ReadFile(kExtraPlugins), "mail_plugins= quota\n");
  EXPECT_TRUE(world_.StandinCalls("dovecot.sh").empty());
}

TEST_F(ImapPlugin, UsageAndTheDaemonScriptsStatus) {
  const std::string usage =
      "orva_imap_plugin {add|remove} plugin_name plugin_so\n"
      "            example: orva_imap_plugin add notify scrivo_notify\n"
      "            example: orva_imap_plugin remove scrivo_notify scrivo_lda\n";
  // Each argument set is refused with the usage on standard output and status 255: no arguments, a
  // command without names, an unknown command, or a command in the wrong case.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"add"}, {"remove"}, {"list", "notify"}, {"ADD", "notify"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, usage);
  }
  EXPECT_TRUE(world_.StandinCalls("dovecot.sh").empty());
  ExpectUnchanged("quota");

  // The daemon script's exit status of 3 becomes the program's own exit status.
  ASSERT_EQ(world_.SetStandinControl("dovecot.sh", "exit", "3"), 0);
  EXPECT_EQ(world_.Run(kProgram, {"add", "notify"}).exit_status, 3);
}

}  // namespace
