/*
 * Tests for the ACL layer: text parsing of single entries, and setting and reading an entry list
 * that is kept as a record beside the POSIX access and default ACLs. It also checks that the
 * kernel enforces those ACLs for another uid, that the old ACL survives a failing system call,
 * that symbolic links are refused, that descriptor forms are honoured, that damaged records are
 * refused and that entries can be added, found and removed. The helpers wrap the C API: SetEntries
 * builds an ORVA_ACL over a vector, GetEntries reads the explicit entries back and frees them, and
 * PosixText renders the kernel's ACL as text.
 */
#include <errno.h>
#include <fcntl.h>
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/platform/olibc_err.h"
#include "common/platform/orva_acl.h"
#include "platform/acl_calls.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;

// The same value serves as both uid and gid in the child, and appears as "65533" in the numeric
// ACL text checked after the stranger's create.
constexpr uid_t kStranger = 65533;  // no account needed: POSIX ACLs name ids

ORVA_ACE Parse(const std::string& text) {
  ORVA_ACE entry{};
  // EXPECT rather than ASSERT, because the helper returns a value; on failure the zero-initialised
  // entry is returned and the failing text is printed.
  EXPECT_EQ(ORVAACLAceFromStr(ORVA_ACL_TEXT, text.c_str(), &entry), 0) << text;
  return entry;
}

ORVA_ACE UserEntry(uid_t uid, uint32_t permissions, uint32_t inheritance) {
  return ORVA_ACE{ORVA_ACL_KIND_USER, uid, ORVA_ACL_ALLOW, permissions, inheritance};
}

int SetEntries(const std::string& path, const std::vector<ORVA_ACE>& entries) {
  ORVA_ACL acl{};
  // The ACL points at the copy's storage, so the copy must outlive ORVAACLSet; count and capacity
  // both equal the vector size.
  std::vector<ORVA_ACE> copy = entries;
  acl.aces.entries = copy.data();
  acl.aces.count = acl.aces.capacity = copy.size();
  return ORVAACLSet(path.c_str(), -1, &acl);
}

// The code is stored in result when it is given: the tests expect 0 when the file has no record, 1
// when one was read, and a negative value on error.
std::vector<ORVA_ACE> GetEntries(const std::string& path, int* result = nullptr) {
  ORVA_ACL* acl = nullptr;
  int rc = ORVAACLGet(path.c_str(), -1, ORVA_ACL_GET_EXPLICIT, &acl);
  if (result) *result = rc;
  std::vector<ORVA_ACE> entries;
  if (acl) entries.assign(acl->aces.entries, acl->aces.entries + acl->aces.count);
  ORVAACLFree(acl);
  return entries;
}

std::string PosixText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (!acl) return "<none>";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string result = text ? text : "<none>";
  acl_free(text);
  acl_free(acl);
  return result;
}

// Compares field by field, so padding bytes inside the struct play no part.
bool SameEntry(const ORVA_ACE& a, const ORVA_ACE& b) {
  return a.kind == b.kind && a.id == b.id && a.type == b.type && a.permissions == b.permissions &&
         a.inheritance == b.inheritance;
}

// A stranger's attempt to create a file in folder: 0, or the errno value.
int StrangerCreates(const std::string& folder) {
  // The group must be changed first: once the uid is no longer root, setresgid would be refused;
  // 100 marks that failure.
  return RunInChild([&folder]() {
    if (setresgid(kStranger, kStranger, kStranger) != 0 || setresuid(kStranger, kStranger, kStranger) != 0)
      return 100;
    // O_EXCL makes the call fail if the file already exists, so a leftover file cannot pass for a
    // successful create.
    int fd = open((folder + "/message").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0666);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  });
}

TEST(AclText, ParsesEveryField) {
  // There are thirteen permission positions, all set here, giving 0x1FFF; "root" resolves to id 0,
  // and "fd--" sets the file and directory bits of the four inheritance positions.
  ORVA_ACE entry = Parse("user:root:allow:rwxpdDaARWcCo:fd--");
  EXPECT_EQ(entry.kind, ORVA_ACL_KIND_USER);
  EXPECT_EQ(entry.id, 0u);
  EXPECT_EQ(entry.type, ORVA_ACL_ALLOW);
  EXPECT_EQ(entry.permissions, 0x1FFFu);
  EXPECT_EQ(entry.inheritance, unsigned(ORVA_ACL_INHERIT_FILE | ORVA_ACL_INHERIT_DIR));

  // A '-' clears its position: "r-x-d" keeps read, execute and delete, and "--in" sets the last
  // two inheritance bits.
  entry = Parse("group:root:deny:r-x-d--------:--in");
  EXPECT_EQ(entry.kind, ORVA_ACL_KIND_GROUP);
  EXPECT_EQ(entry.type, ORVA_ACL_DENY);
  EXPECT_EQ(entry.permissions, unsigned(ORVA_ACL_PERM_READ_DATA | ORVA_ACL_PERM_EXECUTE | ORVA_ACL_PERM_DELETE));
  EXPECT_EQ(entry.inheritance, unsigned(ORVA_ACL_INHERIT_ONLY | ORVA_ACL_INHERIT_NO_PROPAGATE));

  entry = Parse("everyone::allow:r------------:----");
  EXPECT_EQ(entry.kind, ORVA_ACL_KIND_EVERYONE);
}

TEST(AclText, RefusesBadTextsAndUnknownPrincipals) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"user:root:allow:rwx:fd--", OLIBC_ERR_INVALID},                 // short permissions
      {"user:root:allow:rwxpdDaARWcCo:fd-", OLIBC_ERR_INVALID},        // short inheritance
      {"user:root:allow:rwxpdDaARWcCx:fd--", OLIBC_ERR_INVALID},       // letter in the wrong place
      {"user:root:allow:wrxpdDaARWcCo:fd--", OLIBC_ERR_INVALID},       // letters swapped
      {"user:root:permit:rwxpdDaARWcCo:fd--", OLIBC_ERR_INVALID},      // type
      {"robot:root:allow:rwxpdDaARWcCo:fd--", OLIBC_ERR_INVALID},      // kind
      {"user:root:allow:rwxpdDaARWcCo", OLIBC_ERR_INVALID},            // field missing
      {"everyone:root:allow:r------------:----", OLIBC_ERR_INVALID},   // everyone names nobody
      {"", OLIBC_ERR_INVALID},
      {"user:no-such-user-here:allow:r------------:----", OLIBC_ERR_NOT_FOUND},
      {"group:no-such-group-here:allow:r------------:----", OLIBC_ERR_NOT_FOUND},
      {"user::allow:r------------:----", OLIBC_ERR_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The entry is filled with 7s so that a refused text can be seen to leave it untouched.
    ORVA_ACE entry{7, 7, 7, 7, 7};
    EXPECT_LT(ORVAACLAceFromStr(ORVA_ACL_TEXT, c.text, &entry), 0) << c.text;
    // A text that is malformed fails as invalid, while a well-formed text naming an unknown or
    // empty principal fails as not found.
    EXPECT_EQ(OLIBCErrGet(), c.code) << c.text;
    EXPECT_EQ(entry.kind, 7) << "entry changed for " << c.text;
  }
}

TEST(AclSet, KeepsTheRecordAndAppliesAllowEntriesAsPosixAcls) {
  TempDir dir;
  std::string folder = dir.File("Maildir");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int present = -9;
  // The -9 sentinel proves GetEntries wrote the code: a fresh folder yields 0 and no entries.
  EXPECT_TRUE(GetEntries(folder, &present).empty());
  EXPECT_EQ(present, 0);

  std::vector<ORVA_ACE> entries = {
      UserEntry(1024, ORVA_ACL_PERM_READ_DATA | ORVA_ACL_PERM_EXECUTE, ORVA_ACL_INHERIT_NO_PROPAGATE),
      UserEntry(1025, ORVA_ACL_PERM_READ_DATA | ORVA_ACL_PERM_APPEND_DATA,
                ORVA_ACL_INHERIT_FILE | ORVA_ACL_INHERIT_ONLY),
      {ORVA_ACL_KIND_GROUP, 100, ORVA_ACL_ALLOW, ORVA_ACL_PERM_READ_DATA | ORVA_ACL_PERM_WRITE_DATA,
       ORVA_ACL_INHERIT_DIR},
      {ORVA_ACL_KIND_USER, 1026, ORVA_ACL_DENY, ORVA_ACL_PERM_READ_DATA, 0},
  };
  ASSERT_EQ(SetEntries(folder, entries), 0);

  std::vector<ORVA_ACE> read = GetEntries(folder, &present);
  EXPECT_EQ(present, 1);
  // The record keeps all four entries in order, including the deny entry that no POSIX ACL can
  // hold.
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(SameEntry(read[i], entries[i])) << i;

  // Inherit-only entries stay out of the access ACL; deny entries out of both.
  EXPECT_EQ(PosixText(folder, ACL_TYPE_ACCESS),
            "user::rwx,user:1024:r-x,group::---,group:100:rw-,mask::rwx,other::---");
  // Each mask is the union of the named and group entries: in the access ACL r-x from 1024 with
  // rw- from 100 gives rwx, and in the default ACL rw- from 1025 with rw- from 100 gives rw-.
  EXPECT_EQ(PosixText(folder, ACL_TYPE_DEFAULT), "user::rwx,user:1025:rw-,group::---,group:100:rw-,mask::rw-,other::---");

  // Setting again replaces the whole list, the default ACL going with it.
  ASSERT_EQ(SetEntries(folder, {entries[0]}), 0);
  EXPECT_EQ(GetEntries(folder).size(), 1u);
  // The remaining entry carries no file or directory inheritance, so the default ACL is emptied.
  EXPECT_EQ(PosixText(folder, ACL_TYPE_DEFAULT), "");
}

TEST(AclSet, TheKernelGrantsWhatTheEntriesSay) {
  TempDir dir;
  // The stranger may traverse the temporary folder but not list it, while the 0700 Maildir refuses
  // the create with EACCES.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // the stranger may pass through
  std::string folder = dir.File("Maildir");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(StrangerCreates(folder), EACCES);

  // Creating a file needs write and execute on the folder; INHERIT_FILE also puts the entry into
  // the default ACL, which the new file inherits.
  ASSERT_EQ(SetEntries(folder, {UserEntry(kStranger, ORVA_ACL_PERM_READ_DATA | ORVA_ACL_PERM_WRITE_DATA |
                                                         ORVA_ACL_PERM_EXECUTE | ORVA_ACL_PERM_APPEND_DATA,
                                          ORVA_ACL_INHERIT_FILE)}),
            0);
  EXPECT_EQ(StrangerCreates(folder), 0);
  // The new file inherited the entry from the default ACL.
  EXPECT_NE(PosixText(folder + "/message", ACL_TYPE_ACCESS).find("user:65533:rw"), std::string::npos);
}

// One part of a set fails: the file keeps its old POSIX ACLs and record.
TEST(AclSet, AFailingPartLeavesTheOldAcl) {
  // Captureless lambdas convert to the plain function pointers the seam holds.
  struct Fault {
    const char* name;
    void (*inject)(orva_platform::AclCalls* calls);
  } faults[] = {
      {"record", [](orva_platform::AclCalls* c) {
         c->fsetxattr = [](int, const char*, const void*, size_t, int) { errno = ENOSPC; return -1; };
       }},
      {"default acl", [](orva_platform::AclCalls* c) {
         // Both calls that can change the default ACL fail, so whichever one the set uses meets
         // the fault.
         c->set_file = [](const char*, acl_type_t, acl_t) { errno = EIO; return -1; };
         c->delete_default = [](const char*) { errno = EIO; return -1; };
       }},
      {"access acl", [](orva_platform::AclCalls* c) {
         c->set_fd = [](int, acl_t) { errno = EPERM; return -1; };
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    std::string folder = dir.File("Maildir");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // INHERIT_FILE gives the old state both an access and a default ACL to compare against.
    std::vector<ORVA_ACE> old_entries = {UserEntry(1024, ORVA_ACL_PERM_READ_DATA, ORVA_ACL_INHERIT_FILE)};
    ASSERT_EQ(SetEntries(folder, old_entries), 0);
    std::string old_access = PosixText(folder, ACL_TYPE_ACCESS);
    std::string old_default = PosixText(folder, ACL_TYPE_DEFAULT);

    fault.inject(&orva_platform::acl_calls());
    // The new entry differs from the old one in user, permissions and inheritance, so any partial
    // change would show in the checks below.
    int rc = SetEntries(folder, {UserEntry(1025, 0x1FFF, ORVA_ACL_INHERIT_DIR)});
    // The defaults are restored before any assertion, so a failing ASSERT cannot leave the fault
    // in force for later iterations or tests.
    orva_platform::acl_calls() = orva_platform::default_acl_calls();

    EXPECT_LT(rc, 0);
    std::vector<ORVA_ACE> read = GetEntries(folder);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(SameEntry(read[0], old_entries[0]));
    EXPECT_EQ(PosixText(folder, ACL_TYPE_ACCESS), old_access);
    EXPECT_EQ(PosixText(folder, ACL_TYPE_DEFAULT), old_default);
  }
}

TEST(AclSet, NeverFollowsASymbolicLink) {
  TempDir dir;
  std::string folder = dir.File("real");
  std::string link = dir.File("link");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_LT(SetEntries(link, {UserEntry(1024, ORVA_ACL_PERM_READ_DATA, 0)}), 0);
  ORVA_ACL* acl = nullptr;
  // A refused get must also leave the output pointer null.
  EXPECT_LT(ORVAACLGet(link.c_str(), -1, ORVA_ACL_GET_EXPLICIT, &acl), 0);
  EXPECT_EQ(acl, nullptr);
  EXPECT_TRUE(GetEntries(folder).empty());
  ORVA_ACE entry = UserEntry(1024, ORVA_ACL_PERM_READ_DATA, 0);
  EXPECT_LT(ORVAACLAdd(link.c_str(), &entry), 0);
  EXPECT_TRUE(GetEntries(folder).empty());
}

// The descriptor forms act on the folder that was opened, whatever its path
// leads to by the time of the call.
TEST(AclAdd, TheDescriptorFormKeepsToTheOpenedFolder) {
  TempDir dir;
  std::string folder = dir.File("Maildir");
  std::string moved = dir.File("moved");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The descriptor is opened before the rename, so it still names the moved folder after a new one
  // takes the old path.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);  // another folder at the old path

  ORVA_ACE full = UserEntry(1025, 0x1FFF, ORVA_ACL_INHERIT_FILE | ORVA_ACL_INHERIT_DIR);
  EXPECT_EQ(ORVAACLAddFd(fd, &full), 0);
  EXPECT_EQ(ORVAACLAddFd(fd, &full), 0);  // present: not added twice
  close(fd);
  std::vector<ORVA_ACE> read = GetEntries(moved);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(SameEntry(read[0], full));
  // 0x1FFF maps to rwx, and the inheritance bits place user 1025 in the moved folder's default
  // ACL.
  EXPECT_EQ(PosixText(moved, ACL_TYPE_DEFAULT), "user::rwx,user:1025:rwx,group::---,mask::rwx,other::---");
  EXPECT_TRUE(GetEntries(folder).empty());
  // An invalid descriptor is refused.
  EXPECT_LT(ORVAACLAddFd(-1, &full), 0);
}

TEST(AclGet, RefusesADamagedRecord) {
  TempDir dir;
  std::string folder = dir.File("Maildir");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const char* record : {"", "orva-acl 2", "orva-acl 1\nuser:alice:allow:r------------:----",
                             "orva-acl 1\nuser:12:allow:r------------:---"}) {
    // The record's extended attribute is written directly, bypassing ORVAACLSet; each damaged form
    // must fail as bad data, not read as empty or partial.
    ASSERT_EQ(setxattr(folder.c_str(), "trusted.orva.acl", record, strlen(record), 0), 0);
    ORVA_ACL* acl = nullptr;
    EXPECT_LT(ORVAACLGet(folder.c_str(), -1, ORVA_ACL_GET_EXPLICIT, &acl), 0) << record;
    EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_BAD_DATA) << record;
  }
}

TEST(AclEntries, AddFindAndRemove) {
  TempDir dir;
  std::string folder = dir.File("Maildir");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ORVA_ACE full = UserEntry(1025, 0x1FFF, ORVA_ACL_INHERIT_FILE | ORVA_ACL_INHERIT_DIR);
  ASSERT_EQ(ORVAACLAdd(folder.c_str(), &full), 0);
  ASSERT_EQ(ORVAACLAdd(folder.c_str(), &full), 0);  // present: not added twice
  ORVA_ACE other_inheritance = full;
  other_inheritance.inheritance = ORVA_ACL_INHERIT_ONLY;
  // The same principal and permissions with different inheritance counts as a separate entry, so
  // the list grows to two.
  ASSERT_EQ(ORVAACLAdd(folder.c_str(), &other_inheritance), 0);

  ORVA_ACL* acl = nullptr;
  ASSERT_EQ(ORVAACLGet(folder.c_str(), -1, ORVA_ACL_GET_EXPLICIT, &acl), 1);
  EXPECT_EQ(acl->aces.count, 2u);
  // Find compares inheritance and permissions and returns the index of the match, or a negative
  // value when nothing matches.
  EXPECT_EQ(ORVAACLAceFind(&acl->aces, &full, 0), 0);
  EXPECT_EQ(ORVAACLAceFind(&acl->aces, &other_inheritance, 0), 1);
  ORVA_ACE fewer = full;
  fewer.permissions = ORVA_ACL_PERM_READ_DATA;
  EXPECT_LT(ORVAACLAceFind(&acl->aces, &fewer, 0), 0);

  // Remove ignores inheritance but not the permissions.
  EXPECT_EQ(ORVAACLAceRemove(acl, &fewer, 0), 0);
  // The return value is the number of entries removed: none for fewer permissions, and both
  // entries for the full ones.
  EXPECT_EQ(ORVAACLAceRemove(acl, &full, 0), 2);
  EXPECT_EQ(acl->aces.count, 0u);
  ORVAACLFree(acl);
}

}  // namespace
