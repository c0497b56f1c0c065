// BCC rules in bcc_table of the main configuration database, and the
// Postfix tables made from them.
#include "common/mailsvc/bcc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/mailserver_db.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/strutil.h"
#include "mailsvc/sqlite_statement.h"

namespace {

// Domain id 0 stands for every domain: it reads the rules of all domains, but it cannot own a
// rule.
constexpr int kAllDomains = 0;
constexpr int kBusyTimeoutMs = 60000;

// The 60 s busy timeout lets another process finish its write instead of this step failing at
// once.
int Connect(DBHandler* db) {
  if (db->connect() != 0) return -1;
  db->setBusyTimeout(kBusyTimeoutMs);
  return 0;
}

// The keys under which Postfix must find an address (or "@domain"): as
// stored, and its matching form when that is not just the stored key in
// lower case.
std::vector<std::string> MatchKeys(const std::string& key) {
  std::vector<std::string> keys{key};
  // A key starting with '@' is a whole domain, such as "@example.org".
  const bool domain_only = key[0] == '@';
  std::string converted;
  // A domain alone is converted with a placeholder local part.
  if (ORVA::BREVANT_SERVER::ConvertToPunycodeOrUTF8(domain_only ? "x" + key : key, converted) == 0) {
    if (domain_only) converted.erase(0, 1);
    // A converted form that is only the key in lower case adds nothing, because keys are compared
    // case-insensitively when the table is written.
    if (converted != AsciiLower(key)) keys.push_back(converted);
  }
  return keys;
}

// key is the rule's name, or "@" plus the domain name for an always-BCC rule. target is the copy
// address.
struct Rule {
  std::string key;
  std::string target;
  int domain_id;
};

// The rules of `type` and the always-BCC entries, in domain and insertion
// order. 0, negative on failure (logged).
int ReadRules(BccType type, int domain_id, std::vector<Rule>* rules) {
  DBHandler db(kMailserverDBPath, kMailserverDBCreateScript);
  if (Connect(&db) != 0) return -1;
  // ?1 is the requested type and ?2 the always type. ?3 appears only when one domain is asked for.
  // Ordering by domain and then rowid fixes which rule wins a key shared by several rules.
  std::string sql = "SELECT name, bcc_to, domain_id, type FROM bcc_table WHERE (type = ?1 OR type = ?2)";
  if (domain_id != kAllDomains) sql += " AND domain_id = ?3";
  sql += " ORDER BY domain_id, rowid;";
  mailsvc::Statement select(db.getDB(), sql.c_str());
  if (!select.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the BCC rules: %s", sqlite3_errmsg(db.getDB()));
    return -1;
  }
  select.Bind(1, static_cast<sqlite3_int64>(type));
  select.Bind(2, static_cast<sqlite3_int64>(BCC_ALWAYS));
  if (domain_id != kAllDomains) select.Bind(3, static_cast<sqlite3_int64>(domain_id));
  std::map<int, std::string> domains;
  bool domains_read = false;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    Rule rule{select.Text(0), select.Text(1), static_cast<int>(select.Int(2))};
    if (select.Int(3) == BCC_ALWAYS) {
      // The domain map is read at most once per call, and only when an always rule turns up.
      if (!domains_read) {
        domains = Postfix().GetMultiDomainMap();
        domains_read = true;
      }
      auto domain = domains.find(rule.domain_id);
      if (domain == domains.end()) {
        MAILLOG(LOG_NOTE_LEVEL, "always BCC of unknown domain %d left out", rule.domain_id);
        continue;
      }
      // The rule's name is replaced by "@domain", so the rule matches every address of that
      // domain.
      rule.key = "@" + domain->second;
    }
    rules->push_back(rule);
  }
  if (rc != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the BCC rules: %s", sqlite3_errmsg(db.getDB()));
    return -1;
  }
  return 0;
}

// Writes content into the file at path, replacing it. 0, negative (logged).
int WriteTable(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open [%s]: %s", path.c_str(), strerror(errno));
    return -1;
  }
  // The fwrite result is kept even if fflush succeeds, so a short write still counts as failed.
  bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
  written = fflush(file) == 0 && written;
  // errno is saved before fclose can change it. If only fclose fails, fclose's own errno is
  // reported instead.
  int error_number = errno;
  if (fclose(file) != 0 || !written) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write [%s]: %s", path.c_str(), strerror(written ? errno : error_number));
    return -1;
  }
  return 0;
}

}  // namespace

// Keeps one BCC per domain id for the life of the process. When the database cannot be opened,
// nullptr is returned and nothing is cached, so a later call tries again.
BCC* BCC::Instance(int domainId) {
  static std::map<int, std::unique_ptr<BCC>> instances;
  auto found = instances.find(domainId);
  if (found != instances.end()) return found->second.get();
  DBHandler db(kMailserverDBPath, kMailserverDBCreateScript);
  if (Connect(&db) != 0) return nullptr;
  BCC* instance = new BCC(domainId);
  instances[domainId].reset(instance);
  return instance;
}

BCC* BCC::getInstance() { return Instance(kAllDomains); }

BCC* BCC::getInstance(int domainId) {
  // Ids below 1 are refused here, because the all-domains instance (id 0) comes only from
  // getInstance().
  if (domainId < 1) {
    MAILLOG(LOG_ERROR_LEVEL, "no BCC rules for domain id %d", domainId);
    return nullptr;
  }
  return Instance(domainId);
}

int BCC::addBCC(BccType type, const std::string& name, const std::string& target) {
  // A rule row needs exactly one domain id, so the all-domains instance cannot add one.
  if (domain_id_ == kAllDomains) {
    MAILLOG(LOG_ERROR_LEVEL, "a BCC rule needs a domain");
    return -1;
  }
  DBHandler db(kMailserverDBPath, kMailserverDBCreateScript);
  if (Connect(&db) != 0) return -1;
  // One target per (name, type, domain): a new target replaces the old one.
  mailsvc::Statement insert(db.getDB(),
                            "INSERT OR REPLACE INTO bcc_table(name, type, bcc_to, domain_id) VALUES(?1, ?2, ?3, ?4);");
  // If preparing failed, the binds are skipped and the check below logs the error.
  if (insert.ok()) {
    insert.Bind(1, name);
    insert.Bind(2, static_cast<sqlite3_int64>(type));
    insert.Bind(3, target);
    insert.Bind(4, static_cast<sqlite3_int64>(domain_id_));
  }
  if (!insert.ok() || insert.Step() != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot add BCC rule [%s] -> [%s] of domain %d: %s", name.c_str(), target.c_str(),
            domain_id_, sqlite3_errmsg(db.getDB()));
    return -1;
  }
  return 0;
}

int BCC::GenerateSystemBCCConfig(BccType type, const std::string& path) {
  // Only sender and recipient tables are written, and always-BCC rules go into both.
  if (type != BCC_SENDER && type != BCC_RECIPIENT) {
    MAILLOG(LOG_ERROR_LEVEL, "no BCC table of type %d", static_cast<int>(type));
    return -1;
  }
  std::vector<Rule> rules;
  if (ReadRules(type, domain_id_, &rules) != 0) return -1;
  std::string table;
  std::set<std::string> written;
  for (const Rule& rule : rules) {
    // An entry that is not a valid table token is skipped on its own, so the rest of the table is
    // still written.
    if (!IsTableToken(rule.key) || !IsTableToken(rule.target)) {
      MAILLOG(LOG_NOTE_LEVEL, "BCC rule [%s] -> [%s] of domain %d left out: not a table entry", rule.key.c_str(),
              rule.target.c_str(), rule.domain_id);
      continue;
    }
    for (const std::string& key : MatchKeys(rule.key)) {
      // Keys are compared in lower case, so the first rule in domain and rowid order wins. For
      // example, rules for "a@x" and then "A@x" give only the line for "a@x".
      if (!written.insert(AsciiLower(key)).second) {
        MAILLOG(LOG_NOTE_LEVEL, "BCC rule [%s] -> [%s] of domain %d left out: key taken by an earlier rule",
                key.c_str(), rule.target.c_str(), rule.domain_id);
        continue;
      }
      // Each line is the key, one space, then the target.
      table += key + " " + rule.target + "\n";
    }
  }
  // The table is written even when it is empty, so rules that are all gone clear the file.
  return WriteTable(path, table);
}
