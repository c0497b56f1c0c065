/*
 * Keeps the mail configuration as key-value records in the backend store, each under "conf/" plus
 * the key.
 */
#include "common/mailsvc/conf.h"

#include "common/log_line.h"
#include "common/mailsvc/store.h"

namespace {
std::string ConfKey(const std::string& key) { return "conf/" + key; }
}  // namespace

int mailConfGet(const std::string& key, std::string& value) {
  std::string stored;
  int rc = mailsvc::BackendStore().Get(ConfKey(key), &stored);
  // Returning before the copy leaves value as the caller set it when the key is absent or the
  // store fails.
  if (rc < 0) return rc;
  value = stored;
  return 0;
}

int mailConfSet(const std::string& key, const std::string& value, bool /*sync*/, int reserved) {
  if (reserved != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "mailConfSet [%s]: reserved argument %d is not 0", key.c_str(), reserved);
    return -1;
  }
  return mailsvc::BackendStore().Put(ConfKey(key), value);
}

bool mailConfCheckKeyValue(const std::string& key, const std::string& expected) {
  std::string stored;
  // An absent key fails here even when expected is empty.
  return mailConfGet(key, stored) == 0 && stored == expected;
}
