// The store on an etcd cluster (the node's store setting "etcd"): the same
// records, leases and atomic swaps as the embedded SQLite store, shared by
// every node that points at the cluster. Built into the etcd engine module
// (mailsvc/etcd_store/etcd_engine.h), which the programs load on demand.
//
//   record key K     -> etcd key <prefix>kv/K, value as is
//   lease name N     -> etcd key <prefix>lease/N, value = owner, attached to an
//                       etcd lease whose TTL is the hold time: etcd removes the
//                       key when the holder stops renewing it
//   List(prefix)     -> range requests over <prefix>kv/<prefix>..., a page
//                       at a time, all at the first page's revision
//   CompareAndSwap   -> one transaction comparing the value (or that the key
//                       was never created) before the put
#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "mailsvc/etcd_store/etcd_engine.h"
#include "mailsvc/etcd_store/etcd_gateway.h"

namespace mailsvc {
namespace {

// The records one range request of a list brings at most.
constexpr int kListPage = 1000;

// The first key after every key that begins with prefix (etcd's range end).
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    unsigned char last = static_cast<unsigned char>(prefix.back());
    if (last < 0xff) {
      prefix.back() = static_cast<char>(last + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');  // every key
}

// The decoded key and value of a range answer's entry.
bool DecodeEntry(const Json::Value& kv, std::string* key, std::string* value) {
  return Base64Decode(kv["key"].asString(), key) && Base64Decode(kv["value"].asString(), value);
}

class EtcdStore : public Store {
 public:
  explicit EtcdStore(const EtcdSettings& settings) : gateway_(settings) {}

  int Get(const std::string& key, std::string* value) override {
    Json::Value request, response;
    request["key"] = Base64Encode(RecordKey(key));
    if (gateway_.Call("/v3/kv/range", request, &response, true) != 0) return kStoreError;
    if (response["kvs"].empty()) return kStoreNotFound;
    std::string stored_key;
    return DecodeEntry(response["kvs"][0], &stored_key, value) ? 0 : Unreadable("get");
  }

  int Put(const std::string& key, const std::string& value) override {
    Json::Value request, response;
    request["key"] = Base64Encode(RecordKey(key));
    request["value"] = Base64Encode(value);
    return gateway_.Call("/v3/kv/put", request, &response, false) == 0 ? 0 : kStoreError;
  }

  int Delete(const std::string& key) override {
    Json::Value request, response;
    request["key"] = Base64Encode(RecordKey(key));
    return gateway_.Call("/v3/kv/deleterange", request, &response, false) == 0 ? 0 : kStoreError;
  }

  int List(const std::string& prefix, std::map<std::string, std::string>* entries) override {
    entries->clear();
    int rc = ListEach(prefix, [entries](const std::string& key, const std::string& value) {
      entries->emplace_hint(entries->end(), key, value);
    });
    if (rc != 0) entries->clear();
    return rc;
  }

  // Pages of kListPage records, each range starting just after the last key
  // of the one before, all read at the revision of the first page: one view
  // of the store however long the list.
  int ListEach(const std::string& prefix, const RecordCallback& take) override {
    const std::string start = RecordKey(prefix);
    const std::string range_end = PrefixEnd(start);
    const size_t skip = RecordKey("").size();
    std::string from = start;
    Json::Value revision;
    for (;;) {
      Json::Value request, response;
      request["key"] = Base64Encode(from);
      request["range_end"] = Base64Encode(range_end);
      request["limit"] = static_cast<Json::Int64>(kListPage);
      if (!revision.isNull()) request["revision"] = revision;
      if (gateway_.Call("/v3/kv/range", request, &response, true) != 0) return kStoreError;
      if (revision.isNull()) revision = response["header"]["revision"];
      std::string key, value;
      for (const Json::Value& kv : response["kvs"]) {
        if (!DecodeEntry(kv, &key, &value)) return Unreadable("list");
        take(key.substr(skip), value);
      }
      if (!response["more"].asBool() || response["kvs"].empty()) return 0;
      from = key + '\0';
    }
  }

  int CompareAndSwap(const std::string& key, const std::string* expected,
                     const std::string& desired) override {
    const std::string stored = RecordKey(key);
    return Transaction(expected ? ValueIs(stored, *expected) : NeverCreated(stored), PutRequest(stored, desired));
  }

  int AcquireLease(const std::string& name, const std::string& owner, long ttl_seconds) override {
    if (ttl_seconds < 1 || ttl_seconds > kMaxLeaseSeconds) {
      MAILLOG(LOG_ERROR_LEVEL, "lease [%s]: hold time %ld s out of range", name.c_str(), ttl_seconds);
      return kStoreError;
    }
    const std::string key = LeaseKey(name);
    std::string lease_id;
    if (Grant(ttl_seconds, &lease_id) != 0) return kStoreError;
    // Taken only when nobody holds it; a holder whose time ran out is gone
    // already, etcd removed its key with its lease.
    int rc = Transaction(NeverCreated(key), PutRequest(key, owner, lease_id));
    if (rc != 1) Revoke(lease_id);
    return rc;
  }

  int ReleaseLease(const std::string& name, const std::string& owner) override {
    // One transaction: the key goes only while owner holds it, and the
    // deleted entry names the etcd lease to end with it.
    const std::string key = LeaseKey(name);
    Json::Value remove;
    remove["request_delete_range"]["key"] = Base64Encode(key);
    remove["request_delete_range"]["prev_kv"] = true;
    Json::Value response;
    int rc = Transaction(ValueIs(key, owner), remove, &response);
    if (rc == 1) Revoke(response["responses"][0]["response_delete_range"]["prev_kvs"][0]["lease"].asString());
    return rc;
  }

 private:
  std::string RecordKey(const std::string& key) const { return gateway_.settings().key_prefix + "kv/" + key; }
  std::string LeaseKey(const std::string& name) const { return gateway_.settings().key_prefix + "lease/" + name; }

  int Unreadable(const char* what) {
    MAILLOG(LOG_ERROR_LEVEL, "etcd %s: the cluster answered an entry that is not base64", what);
    return kStoreError;
  }

  // Runs "if compare then success": 1 when it ran, 0 when the comparison
  // failed, kStoreError. *response: etcd's answer, when asked for.
  int Transaction(const Json::Value& compare, const Json::Value& success, Json::Value* response = nullptr) {
    Json::Value request, answer;
    request["compare"].append(compare);
    request["success"].append(success);
    if (!response) response = &answer;
    if (gateway_.Call("/v3/kv/txn", request, response, false) != 0) return kStoreError;
    return (*response)["succeeded"].asBool() ? 1 : 0;
  }

  // Transaction comparisons: key holds value; key was never created (or
  // was deleted since).
  static Json::Value ValueIs(const std::string& key, const std::string& value) {
    Json::Value compare;
    compare["key"] = Base64Encode(key);
    compare["target"] = "VALUE";
    compare["result"] = "EQUAL";
    compare["value"] = Base64Encode(value);
    return compare;
  }
  static Json::Value NeverCreated(const std::string& key) {
    Json::Value compare;
    compare["key"] = Base64Encode(key);
    compare["target"] = "CREATE";
    compare["result"] = "EQUAL";
    compare["create_revision"] = "0";
    return compare;
  }

  // A put inside a transaction, attached to an etcd lease when one is given.
  static Json::Value PutRequest(const std::string& key, const std::string& value, const std::string& lease_id = "") {
    Json::Value put;
    put["request_put"]["key"] = Base64Encode(key);
    put["request_put"]["value"] = Base64Encode(value);
    if (!lease_id.empty()) put["request_put"]["lease"] = lease_id;
    return put;
  }

  // An etcd lease of ttl_seconds (etcd rounds a short one up to its minimum).
  int Grant(long ttl_seconds, std::string* lease_id) {
    Json::Value request, response;
    request["TTL"] = Json::Int64(ttl_seconds);
    if (gateway_.Call("/v3/lease/grant", request, &response, false) != 0) return kStoreError;
    *lease_id = response["ID"].asString();
    if (lease_id->empty()) {
      MAILLOG(LOG_ERROR_LEVEL, "etcd lease grant: no lease in the answer (%s)", response["error"].asString().c_str());
      return kStoreError;
    }
    return 0;
  }

  // Ends an etcd lease now; one left behind would only run out by itself.
  void Revoke(const std::string& lease_id) {
    if (lease_id.empty() || lease_id == "0") return;
    Json::Value request, response;
    request["ID"] = lease_id;
    gateway_.Call("/v3/lease/revoke", request, &response, false);
  }

  EtcdGateway gateway_;
};

}  // namespace

}  // namespace mailsvc

// The module's one entry point (mailsvc/etcd_store/etcd_engine.h).
extern "C" __attribute__((visibility("default"))) mailsvc::Store* OrvaEtcdStoreNew(
    const mailsvc::EtcdSettings& settings) {
  return new mailsvc::EtcdStore(settings);
}
