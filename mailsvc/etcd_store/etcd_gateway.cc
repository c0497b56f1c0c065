/*
 * Sends JSON requests to the members of an etcd cluster over HTTP or HTTPS with libcurl, and
 * converts bytes to and from padded base64 text. Call serialises the request once, then tries
 * members starting from the last one that answered, giving each Post the time left of a single
 * deadline of settings_.timeout_ms. Post performs one request on the handle that Handle keeps per
 * process id and says whether the request was never sent, failed or answered. A write stops at the
 * first member that may have received it; a read goes on to the next member.
 */
#include "mailsvc/etcd_store/etcd_gateway.h"

#include <curl/curl.h>
#include <unistd.h>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <chrono>
#include <memory>
#include <sstream>

#include "common/log_line.h"

namespace mailsvc {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl write callback: appends each chunk to the answer string. Returning size * count tells
// libcurl all bytes were taken; any other count aborts the transfer.
size_t AppendAnswer(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// An empty indentation writes the JSON on one line, without added spaces or line breaks.
std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// The parser's error text is dropped; callers only see false.
bool FromJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  using namespace boost::archive::iterators;
  using Encoder = base64_from_binary<transform_width<std::string::const_iterator, 6, 8>>;
  std::string text(Encoder(bytes.begin()), Encoder(bytes.end()));
  // The encoder emits no padding, so '=' is added up to a multiple of four: "ab" (2 bytes) gets (3
  // - 2) % 3 = 1 and becomes "YWI=".
  text.append((3 - bytes.size() % 3) % 3, '=');
  return text;
}

bool Base64Decode(const std::string& text, std::string* bytes) {
  using namespace boost::archive::iterators;
  using Decoder = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
  // Padded base64 is always a multiple of four characters; at most two trailing '=' count as
  // padding.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string body = text.substr(0, text.size() - padding);
  for (char c : body) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  // The iterators decode whole groups; the padded group ends on zero bits.
  body.append(padding, 'A');
  // Example: "YWI=" has one '=', the body "YWI" becomes "YWIA", decodes to three bytes, and the
  // resize drops the last one to give "ab".
  bytes->assign(Decoder(body.begin()), Decoder(body.end()));
  bytes->resize(bytes->size() - padding);
  return true;
}

EtcdGateway::EtcdGateway(const EtcdSettings& settings) : settings_(settings) {
  // The static makes curl_global_init run once per process, on the first gateway, whatever the
  // number of gateways.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

EtcdGateway::~EtcdGateway() {
  // A handle made in another process (before a fork) is left alone, as Handle explains.
  if (curl_ && curl_pid_ == getpid()) curl_easy_cleanup(curl_);
}

// The handle keeps its connections open between calls. A forked child must
// not use (or close) the parent's connections: it starts a handle of its own
// and leaves the inherited one alone.
CURL* EtcdGateway::Handle() {
  if (!curl_ || curl_pid_ != getpid()) {
    curl_ = curl_easy_init();
    curl_pid_ = getpid();
  }
  return curl_;
}

EtcdGateway::Attempt EtcdGateway::Post(const std::string& url, const std::string& body,
                                       long budget_ms, std::string* answer, std::string* error) {
  CURL* curl = Handle();
  if (!curl) {
    *error = "cannot make an HTTP handle";
    return Attempt::kNotReached;
  }
  // The reset clears options left from the previous request while keeping the handle's open
  // connections.
  curl_easy_reset(curl);
  answer->clear();
  // The header list must outlive curl_easy_perform and is freed right after it.
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
  // The time left goes to both the whole transfer and the connect, so one member cannot use more
  // than the remaining deadline.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, budget_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, budget_ms);
  // NOSIGNAL keeps libcurl from using signals for its time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only http and https URLs are allowed; any other scheme is refused before anything is sent.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (!settings_.cert_file.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERT, settings_.cert_file.c_str());
  if (!settings_.key_file.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEY, settings_.key_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    *error = curl_easy_strerror(rc);
    // These errors happen before the request could reach a member, so even a write may go on to
    // the next member; any other error may have reached one.
    bool never_sent = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                      rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT;
    return never_sent ? Attempt::kNotReached : Attempt::kFailed;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A non-200 status is a failure with up to the first 200 characters of the body in the error.
  if (status != 200) {
    *error = "HTTP " + std::to_string(status) + ": " + answer->substr(0, 200);
    return Attempt::kFailed;
  }
  return Attempt::kAnswered;
}

int EtcdGateway::Call(const char* path, const Json::Value& request, Json::Value* response,
                      bool read_only) {
  const size_t members = settings_.endpoints.size();
  if (members == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "etcd %s: no endpoints are set", path);
    return -1;
  }
  const std::string body = ToJson(request);
  // One deadline for the whole call: the members together share timeout_ms, as in EtcdSettings.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings_.timeout_ms);
  std::string answer, error, failures;
  for (size_t tried = 0; tried < members; ++tried) {
    long budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once the deadline has passed, the remaining members are not tried and the time-out is added
    // to the logged failures.
    if (budget_ms <= 0) {
      failures += (failures.empty() ? "" : "; ") + std::string("time-out of ") +
                  std::to_string(settings_.timeout_ms) + " ms";
      break;
    }
    // Rotation from preferred_: with three members and preferred_ 2, the order is 2, 0, 1.
    const size_t member = (preferred_ + tried) % members;
    const std::string url = settings_.endpoints[member] + path;
    Attempt attempt = Post(url, body, budget_ms, &answer, &error);
    if (attempt == Attempt::kAnswered) {
      // An answered request with unreadable or non-object JSON fails at once; no other member is
      // tried.
      if (!FromJson(answer, response) || !response->isObject()) {
        MAILLOG(LOG_ERROR_LEVEL, "etcd %s: unreadable answer from [%s]", path, url.c_str());
        return -1;
      }
      // The member that answered is tried first on the next call.
      preferred_ = member;
      return 0;
    }
    failures += (failures.empty() ? "[" : "; [") + url + "] " + error;
    // A write that failed after it may have been sent is not repeated elsewhere, so it is applied
    // at most once; reads, and requests never sent, go on to the next member.
    if (attempt == Attempt::kFailed && !read_only) break;
  }
  MAILLOG(LOG_ERROR_LEVEL, "etcd %s failed: %s", path, failures.c_str());
  return -1;
}

}  // namespace mailsvc
