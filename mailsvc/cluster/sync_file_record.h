// The stored form of a synchronised file (internal to the cluster component):
// one store record holds the whole file, so a node never reads the content of
// one version with the path or callback of another.
//
// Encoding: netstrings ("<length>:<bytes>,") in this order: the format tag
// "sync_file 1", the version, the path, the mode (octal), the number of
// callback words, each word, the content. Any byte may appear in a field.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mailsvc {
namespace cluster {

struct SyncFileRecord {
  uint64_t version = 0;                // 1 for the first content stored, then + 1
  std::string path;                    // where every node keeps the file
  mode_t mode = 0644;                  // permission bits of the sender's file
  std::vector<std::string> callback;   // program and its arguments; empty: none
  std::string content;
};

std::string EncodeSyncFileRecord(const SyncFileRecord& record);
// False when text is not a record of this format.
bool DecodeSyncFileRecord(const std::string& text, SyncFileRecord* record);

}  // namespace cluster
}  // namespace mailsvc
