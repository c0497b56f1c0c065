// Compile check of the mail-service component headers: every header builds
// on its own terms, and the numbers, layouts and signatures that callers and
// stored data depend on stay as fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/mailsvc/active_users.h"
#include "common/mailsvc/alias.h"
#include "common/mailsvc/alive_service.h"
#include "common/mailsvc/antivirus.h"
#include "common/mailsvc/audit.h"
#include "common/mailsvc/auth_type.h"
#include "common/mailsvc/bcc.h"
#include "common/mailsvc/delegation.h"
#include "common/mailsvc/fts_rule.h"
#include "common/mailsvc/full_username.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/mcp_db_handler.h"
#include "common/mailsvc/mdomain.h"
#include "common/mailsvc/migration_mgr.h"
#include "common/mailsvc/multiple_domain.h"
#include "common/mailsvc/policy.h"
#include "common/mailsvc/usage_memcached.h"
#include "common/mailsvc/version.h"

namespace {

using std::is_same_v;

// Numbers stored in the configuration databases and passed between tools.
static_assert(BCC_SENDER == 0 && BCC_RECIPIENT == 1 && BCC_ALWAYS == 2);
static_assert(MultipleDomain::EN_ATTACH == 1 && MultipleDomain::EN_QUOTA == 2 &&
              MultipleDomain::EN_FLOW == 3 && MultipleDomain::EN_FORWARD == 4);
static_assert(MultipleDomain::RT_ATTACH == 1 && MultipleDomain::RT_QUOTA == 2 &&
              MultipleDomain::RT_FLOW == 3 && MultipleDomain::RT_MAIL_SIZE == 4);
static_assert(FTS_RULE_USER == 0 && FTS_RULE_GROUP == 1);
static_assert(ANTI_VIRUS_STATUS_RUNNING == 2 && ANTI_VIRUS_STATUS_UPDATING == 3 &&
              ANTI_VIRUS_STATUS_DB_DOWNLOADING == 4 && ANTI_VIRUS_STATUS_DB_DOWNLOAD_FAIL == 5);
static_assert(brevantserver::audit::sdk::FS_ERROR_COPY == 0 &&
              brevantserver::audit::sdk::FS_ERROR_NO_SUCH_FILE == 7 &&
              brevantserver::audit::sdk::FS_ERROR_OFSTREAM_NOT_GOOD == 16);

// Signatures the callers are written against.
using ORVA::BREVANT_SERVER::GeneralSetting;
using ORVA::BREVANT_SERVER::MigrationMgr;
static_assert(is_same_v<decltype(&MigrationMgr::addMigrationSchedule),
                        int (*)(std::string, const long&)>);
static_assert(is_same_v<decltype(&MigrationMgr::listAllTask),
                        int (*)(std::list<std::string>&, const std::string&)>);
static_assert(is_same_v<decltype(GeneralSetting::schedule), long> && sizeof(long) == 8);
static_assert(is_same_v<decltype(&AntiVirus::AntiVirusStatusSet), int (*)(const ANTI_VIRUS_STATUS&)>);
static_assert(is_same_v<decltype(AntiVirus::AllDBPatternNumGet()), int64_t>);
static_assert(is_same_v<decltype(BCC::getInstance()), BCC*> &&
              is_same_v<decltype(BCC::getInstance(1)), BCC*>);

// A uid and a user name pick different address look-ups.
using MDOMAIN::API::DomainUser;
static_assert(is_same_v<decltype(std::declval<DomainUser&>().GetMailAddresses(
                            uid_t{5}, std::declval<std::vector<std::string>&>())),
                        bool> &&
              is_same_v<decltype(std::declval<DomainUser&>().GetMailAddresses(
                            "alice", std::declval<std::vector<std::string>&>())),
                        bool>);

namespace audit = brevantserver::audit;
static_assert(std::is_base_of_v<std::runtime_error, audit::sdk::FileSystemError>);
static_assert(is_same_v<decltype(audit::db::Provider::Instance().Get<audit::db::SearchTaskDB>()),
                        std::unique_ptr<audit::db::SearchTaskDB>>);

// The content-record tool fills the record from its arguments in this order;
// the numbers keep their widths (a score is cut to 32 bits, a size is printed
// unsigned).
TEST(DeclarationsTest, ContentRecordTakesArgumentsInDeclarationOrder) {
  MCPRecord record{"<id@x>", "a@x", "b@x,c@x", "20240301", 1709251200LL, "hi",
                   "report", "/q/1", -3, "quarantine", 18446744073709551615ULL};
  EXPECT_EQ(record.dateNumber, "20240301");
  EXPECT_EQ(record.receivedTime, 1709251200LL);
  EXPECT_EQ(record.report, "report");
  EXPECT_EQ(record.score, -3);
  EXPECT_EQ(record.actions, "quarantine");
  EXPECT_EQ(record.size, UINT64_MAX);
  static_assert(is_same_v<decltype(record.score), int32_t>);
}

// The listing asks for the 50 newest records with exactly these values, in
// declaration order; a field of the wrong kind would not compile or would
// take the wrong value.
TEST(DeclarationsTest, ListingFilterTakesItsValuesInDeclarationOrder) {
  MCPDBFilter filter{0,  50, "*", "", "", "", "", "", "", -1, -1, 0, 0, 0, true,
                     "receivedTime", "DESC"};
  EXPECT_EQ(filter.offset, 0);
  EXPECT_EQ(filter.limit, 50);
  EXPECT_EQ(filter.columns, "*");
  EXPECT_EQ(filter.receivedTimeFrom, -1);
  EXPECT_EQ(filter.receivedTimeTo, -1);
  EXPECT_TRUE(filter.ordered);
  EXPECT_EQ(filter.orderBy, "receivedTime");
  EXPECT_EQ(filter.orderDirection, "DESC");
}

}  // namespace
