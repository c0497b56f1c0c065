/*
 * Turns an audited mail into a JSON object. The sender, recipient and copy lists each become an
 * array of name/address objects through Addresses. Attachments are summarised by name, content
 * type and byte size, without their content.
 */
#include "common/mailsvc/audit.h"

namespace brevantserver {
namespace audit {
namespace record {
namespace {

Json::Value Addresses(const std::vector<Address>& addresses) {
  Json::Value list(Json::arrayValue);
  for (const Address& address : addresses) {
    Json::Value entry(Json::objectValue);
    entry["name"] = address.name;
    entry["address"] = address.address;
    list.append(entry);
  }
  return list;
}

}  // namespace

Json::Value Mail::ToJson() const {
  Json::Value json(Json::objectValue);
  json["subject"] = subject;
  json["from"] = Addresses(from);
  json["to"] = Addresses(to);
  json["cc"] = Addresses(cc);
  json["date"] = date;
  json["message_id"] = messageId;
  json["text"] = text;
  json["html"] = html;
  Json::Value list(Json::arrayValue);
  for (const Attachment& attachment : attachments) {
    Json::Value entry(Json::objectValue);
    entry["name"] = attachment.fileName;
    entry["content_type"] = attachment.contentType;
    // Only the length of the content is stored, so a 3-byte attachment gives "size": 3.
    entry["size"] = static_cast<Json::UInt64>(attachment.content.size());
    list.append(entry);
  }
  json["attachments"] = list;
  return json;
}

}  // namespace record
}  // namespace audit
}  // namespace brevantserver
