// The stored form of a synchronised file (internal to the cluster component):
// one store record holds the whole file, so a node never reads the content of
// one version with the path or callback of another.
//
// Encoding: netstrings ("<length>:<bytes>,") in this order: the format tag
// "sync_file 2", the version, the path, the mode (octal), the number of
// callback words, each word, the content, and last the MAC. Any byte may
// appear in a field.
//
// The store can be written by the service account (and on etcd by every
// node), yet root writes, runs and reads what a record names. So a record
// carries proof that a root of the cluster wrote it: an HMAC-SHA-256, with the
// cluster's record key (orva::kRecordKeyFile, root's only), over the store key
// the record is kept under (as a netstring) followed by every field before the
// MAC. A record moved to another key, or changed in any byte, no longer proves
// anything. Records of the unsigned format "sync_file 1" prove nothing either.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mailsvc {
namespace cluster {

// Length of the record key and of the MAC, in bytes.
constexpr size_t kRecordKeySize = 32;

struct SyncFileRecord {
  uint64_t version = 0;                // 1 for the first content stored, then + 1
  std::string path;                    // where every node keeps the file
  mode_t mode = 0644;                  // permission bits of the sender's file
  std::vector<std::string> callback;   // program and its arguments; empty: none
  std::string content;
};

// The record, signed with record_key for the store key it is kept under.
// "" when the MAC cannot be computed (logged).
std::string EncodeSyncFileRecord(const SyncFileRecord& record, const std::string& store_key,
                                 const std::string& record_key);

// Results of DecodeSyncFileRecord.
constexpr int kRecordProven = 0;
constexpr int kRecordDamaged = -1;   // not a record of any known format
constexpr int kRecordUnproven = -2;  // unsigned, or its MAC does not match

// Checks text's MAC for store_key with record_key, and only then fills
// *record. kRecordProven, kRecordDamaged or kRecordUnproven; *record is left
// as it was unless proven.
int DecodeSyncFileRecord(const std::string& text, const std::string& store_key,
                         const std::string& record_key, SyncFileRecord* record);

}  // namespace cluster
}  // namespace mailsvc
