// The one door to an etcd cluster: JSON requests to its v3 gateway
// ("/v3/kv/range", "/v3/kv/txn", ...) over HTTP or HTTPS with libcurl.
//
// A call has one time budget for the whole cluster. Members are tried in
// turn, starting with the one that answered last: a member that refuses the
// connection costs nothing and the next one is asked. A request that reached
// a member and then failed or ran out of time is retried elsewhere only when
// it cannot have changed anything (reads), so a write that may have been
// applied is reported as a failure, never answered twice.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>

#include "mailsvc/etcd_store/etcd_engine.h"

typedef void CURL;

namespace mailsvc {

// Base64 as the gateway carries keys and values. Decode: false on bad input.
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string* bytes);

class EtcdGateway {
 public:
  explicit EtcdGateway(const EtcdSettings& settings);
  ~EtcdGateway();
  EtcdGateway(const EtcdGateway&) = delete;
  EtcdGateway& operator=(const EtcdGateway&) = delete;

  const EtcdSettings& settings() const { return settings_; }

  // Posts request to path and parses the answer into *response. read_only
  // marks a request that may be repeated on another member after a failure.
  // 0, or -1 (logged) when no member answered within the time budget or the
  // cluster refused the request.
  int Call(const char* path, const Json::Value& request, Json::Value* response, bool read_only);

 private:
  enum class Attempt { kAnswered, kNotReached, kFailed };
  Attempt Post(const std::string& url, const std::string& body, long budget_ms,
               std::string* answer, std::string* error);
  CURL* Handle();

  EtcdSettings settings_;
  size_t preferred_ = 0;  // the member that answered last
  CURL* curl_ = nullptr;
  pid_t curl_pid_ = 0;    // the process the handle (and its connections) belongs to
};

}  // namespace mailsvc
