// Publishing the per-domain usage settings to Redis, where the mail
// service's limit checks read them.
#include <hiredis/hiredis.h>
#include <stdlib.h>

#include <memory>
#include <set>

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "mailsvc/domain_setting/usage_tables.h"
#include "mailsvc/sqlite_statement.h"

namespace MultipleDomain {
namespace {

// Read with mailConfGet; when it cannot be read or is empty, kDefaultAddress is used.
const char kAddressKey[] = "usage_redis_address";
const char kDefaultAddress[] = "127.0.0.1:6379";
// Each domain's hash is kHashPrefix followed by its id, e.g. id 4 gives "...domain_usage:4";
// kIdSet holds the ids that have a hash so the next publish can delete them.
const char kHashPrefix[] = "brevant:domain_usage:";
const char kIdSet[] = "brevant:domain_usage:ids";
// Neither connecting nor a command may hang a tool.
const struct timeval kTimeout = {3, 0};

// Appends each row's columns other than domain_id, as text, to usage[domain_id]; run for both
// tables, so a domain's rate fields follow its enable fields. A row without a domain_id column
// would go under -1.
int ReadTable(sqlite3* db, const char* table, DomainUsage* usage) {
  mailsvc::Statement s(db, (std::string("SELECT * FROM ") + table + " ORDER BY domain_id;").c_str());
  if (!s.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read %s: %s", table, sqlite3_errmsg(db));
    return -1;
  }
  sqlite3_stmt* stmt = s.get();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    int domain_id = -1;
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const std::string column = sqlite3_column_name(stmt, i);
      if (column == "domain_id") {
        domain_id = sqlite3_column_int(stmt, i);
      } else {
        fields.emplace_back(column, s.Text(i));
      }
    }
    // operator[] creates the domain's entry when it first appears in this table.
    auto& row = (*usage)[domain_id];
    row.insert(row.end(), fields.begin(), fields.end());
  }
  if (rc != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read %s: %s", table, sqlite3_errmsg(db));
    return -1;
  }
  return 0;
}

// Deleters for unique_ptr, so each return path frees the context or reply.
struct RedisFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
typedef std::unique_ptr<redisContext, RedisFree> Redis;
typedef std::unique_ptr<redisReply, ReplyFree> Reply;

// Connects to "/path/of/socket" or "host:port". Null on failure (logged).
Redis Connect(const std::string& address) {
  Redis redis;
  if (!address.empty() && address[0] == '/') {
    redis.reset(redisConnectUnixWithTimeout(address.c_str(), kTimeout));
  } else {
    size_t colon = address.rfind(':');
    char* end = nullptr;
    long port = colon == std::string::npos ? -1 : strtol(address.c_str() + colon + 1, &end, 10);
    if (port <= 0 || port > 65535 || *end != '\0') {
      MAILLOG(LOG_ERROR_LEVEL, "bad Redis address [%s]", address.c_str());
      return Redis();
    }
    redis.reset(redisConnectWithTimeout(address.substr(0, colon).c_str(), static_cast<int>(port), kTimeout));
  }
  if (!redis || redis->err) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot reach Redis at [%s]: %s", address.c_str(),
            redis ? redis->errstr : "no memory");
    return Redis();
  }
  // The connect time-out covers only connecting; this applies kTimeout to each command, so a peer
  // that never answers fails the command after three seconds.
  if (redisSetTimeout(redis.get(), kTimeout) != REDIS_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set the Redis time-out: %s", redis->errstr);
    return Redis();
  }
  return redis;
}

// Runs one command given as words. Null on failure (logged).
Reply Command(redisContext* redis, const std::vector<std::string>& words) {
  // Passing lengths lets a word hold spaces or any bytes without quoting.
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& word : words) {
    argv.push_back(word.data());
    lengths.push_back(word.size());
  }
  Reply reply(static_cast<redisReply*>(
      redisCommandArgv(redis, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  // A null reply (I/O error or time-out) and an error reply both come back null after logging, so
  // callers test one thing.
  if (!reply) {
    MAILLOG(LOG_ERROR_LEVEL, "Redis %s failed: %s", words[0].c_str(), redis->errstr);
  } else if (reply->type == REDIS_REPLY_ERROR) {
    MAILLOG(LOG_ERROR_LEVEL, "Redis %s refused: %s", words[0].c_str(), reply->str);
    reply.reset();
  }
  return reply;
}

}  // namespace

int ReadDomainUsage(sqlite3* db, DomainUsage* usage) {
  usage->clear();
  if (ReadTable(db, "multi_domain_enable_table", usage) < 0 || ReadTable(db, "multi_domain_rate_table", usage) < 0) {
    return -1;
  }
  return 0;
}

int PublishDomainUsage(const DomainUsage& usage) {
  std::string address;
  if (mailConfGet(kAddressKey, address) < 0 || address.empty()) address = kDefaultAddress;
  Redis redis = Connect(address);
  if (!redis) return -1;
  // The ids of the last publish, so their hashes are deleted even for domains no longer in usage.
  Reply known = Command(redis.get(), {"SMEMBERS", kIdSet});
  if (!known || known->type != REDIS_REPLY_ARRAY) return -1;
  std::set<std::string> stale;
  for (size_t i = 0; i < known->elements; ++i) stale.insert(known->element[i]->str);

  // The commands queue between MULTI and EXEC, so a reader sees either the old set of hashes or
  // the new one. Deleting kIdSet and every stale hash first leaves no field of a removed domain or
  // column behind.
  std::vector<std::vector<std::string>> commands = {{"MULTI"}, {"DEL", kIdSet}};
  for (const std::string& id : stale) commands.push_back({"DEL", kHashPrefix + id});
  for (const auto& domain : usage) {
    const std::string id = std::to_string(domain.first);
    // A domain with no fields gets no hash and no id, since HSET needs at least one field/value
    // pair.
    if (domain.second.empty()) continue;
    std::vector<std::string> hset = {"HSET", kHashPrefix + id};
    for (const auto& field : domain.second) {
      hset.push_back(field.first);
      hset.push_back(field.second);
    }
    commands.push_back(hset);
    commands.push_back({"SADD", kIdSet, id});
  }
  for (const auto& command : commands) {
    // A failed queued command returns before EXEC, so nothing of this publish is applied.
    if (!Command(redis.get(), command)) return -1;
  }
  Reply done = Command(redis.get(), {"EXEC"});
  // EXEC answers with an array when the transaction ran; any other reply counts as not applied.
  if (!done || done->type != REDIS_REPLY_ARRAY) {
    MAILLOG(LOG_ERROR_LEVEL, "Redis did not apply the domain usage settings");
    return -1;
  }
  MAILLOG(LOG_NOTE_LEVEL, "published the usage settings of %zu domains to Redis", usage.size());
  return 0;
}

}  // namespace MultipleDomain
