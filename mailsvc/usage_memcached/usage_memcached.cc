// The users' daily quota usage in memcached, as the mail service's limit
// checks keep it: one entry per kind of usage, domain and user,
//
//   daily_usage/<kind>/<domain>/<user>     the day's count, in decimal
//
// with the kinds "count" (messages sent) and "size" (bytes sent). Domain and
// user are written with every byte other than letters, digits and ".-_@"
// as "%XX", so that any user name makes a valid key. Entries end at the end
// of the day (local time).
//
// The server is the configuration key "usage_memcached_server":
// "host:port", or the path of a Unix socket (starting with "/"); the default
// is "127.0.0.1:11211". A server that does not answer within a second is a
// failure, never a wait.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <libmemcached/memcached.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/usage_memcached.h"

namespace {

const char kServerKey[] = "usage_memcached_server";
const char kDefaultServer[] = "127.0.0.1:11211";
const char* const kUsageKinds[] = {"count", "size"};
constexpr uint64_t kTimeoutMilliseconds = 1000;

std::string Encode(const std::string& text) {
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr(".-_@", c)) {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      encoded += hex;
    }
  }
  return encoded;
}

std::string UsageKey(const char* kind, const std::string& domain, const std::string& user) {
  return std::string("daily_usage/") + kind + "/" + Encode(domain) + "/" + Encode(user);
}

// Seconds until the next local midnight, when the day's usage ends.
time_t SecondsLeftToday() {
  time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  day.tm_hour = 24;
  day.tm_min = 0;
  day.tm_sec = 0;
  time_t left = mktime(&day) - now;
  return left > 0 ? left : 1;
}

// A client of the configured server. NULL on failure (logged).
memcached_st* Connect() {
  std::string server = kDefaultServer;
  mailConfGet(kServerKey, server);
  memcached_st* client = memcached(nullptr, 0);
  if (!client) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    return nullptr;
  }
  memcached_return_t rc;
  if (!server.empty() && server[0] == '/') {
    rc = memcached_server_add_unix_socket(client, server.c_str());
  } else {
    size_t colon = server.rfind(':');
    std::string host = server.substr(0, colon);
    long port = colon == std::string::npos ? 11211 : strtol(server.c_str() + colon + 1, nullptr, 10);
    rc = port > 0 && port < 65536 ? memcached_server_add(client, host.c_str(), static_cast<in_port_t>(port))
                                  : MEMCACHED_INVALID_ARGUMENTS;
  }
  if (rc != MEMCACHED_SUCCESS) {
    MAILLOG(LOG_ERROR_LEVEL, "bad usage cache server [%s]: %s", server.c_str(), memcached_strerror(client, rc));
    memcached_free(client);
    return nullptr;
  }
  memcached_behavior_set(client, MEMCACHED_BEHAVIOR_CONNECT_TIMEOUT, kTimeoutMilliseconds);
  memcached_behavior_set(client, MEMCACHED_BEHAVIOR_POLL_TIMEOUT, kTimeoutMilliseconds);
  memcached_behavior_set(client, MEMCACHED_BEHAVIOR_RCV_TIMEOUT, kTimeoutMilliseconds * 1000);
  memcached_behavior_set(client, MEMCACHED_BEHAVIOR_SND_TIMEOUT, kTimeoutMilliseconds * 1000);
  return client;
}

// Adds the count under from to the one under to and deletes from: 0 (also
// when there is nothing to move), negative on failure (logged). A count
// already kept under to (usage of the new name, or an earlier move) is added
// to, never overwritten; the old entry goes only once the sum is stored.
int MoveEntry(memcached_st* client, const std::string& from, const std::string& to) {
  size_t length = 0;
  uint32_t flags = 0;
  memcached_return_t rc;
  char* value = memcached_get(client, from.data(), from.size(), &length, &flags, &rc);
  if (!value) {
    if (rc == MEMCACHED_NOTFOUND) return 0;
    MAILLOG(LOG_ERROR_LEVEL, "cannot read usage [%s]: %s", from.c_str(), memcached_strerror(client, rc));
    return -1;
  }
  const std::string count(value, length);
  free(value);
  char* end = nullptr;
  errno = 0;
  const unsigned long long amount = strtoull(count.c_str(), &end, 10);
  if (count.empty() || count[0] < '0' || count[0] > '9' || *end != '\0' || errno == ERANGE) {
    MAILLOG(LOG_ERROR_LEVEL, "usage [%s] is no count: [%s]", from.c_str(), count.c_str());
    return -1;
  }
  // add stores only where nothing is kept; where a count is, incr adds to it
  // in the server. An entry that ends between the two is tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    rc = memcached_add(client, to.data(), to.size(), count.data(), count.size(), SecondsLeftToday(), flags);
    if (rc == MEMCACHED_NOTSTORED || rc == MEMCACHED_DATA_EXISTS) {
      uint64_t sum = 0;
      rc = memcached_increment(client, to.data(), to.size(), amount, &sum);
    }
    if (rc != MEMCACHED_NOTFOUND) break;
  }
  if (rc != MEMCACHED_SUCCESS) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot store usage [%s]: %s", to.c_str(), memcached_strerror(client, rc));
    return -1;
  }
  rc = memcached_delete(client, from.data(), from.size(), 0);
  if (rc != MEMCACHED_SUCCESS && rc != MEMCACHED_NOTFOUND) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot delete usage [%s]: %s", from.c_str(), memcached_strerror(client, rc));
    return -1;
  }
  return 0;
}

}  // namespace

namespace ORVA {
namespace BREVANT_SERVER {

int UsageMemcached::UpdateDomainUser(const std::vector<std::string>& domains, const std::string& oldName,
                                     const std::string& newName) {
  if (domains.empty() || oldName == newName) return 0;
  memcached_st* client = Connect();
  if (!client) return -1;
  int result = 0;
  for (const std::string& domain : domains) {
    for (const char* kind : kUsageKinds) {
      if (MoveEntry(client, UsageKey(kind, domain, oldName), UsageKey(kind, domain, newName)) < 0) {
        result = -1;
        break;
      }
    }
    if (result < 0) break;
  }
  memcached_free(client);
  return result;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
