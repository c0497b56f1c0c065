// Configuration keys of the mail service, kept in the store under
// "conf/<key>". An administrator sets them with
// `orva_store_tool --setConfKeyVal <key> <value>`.
#pragma once

#include <string>

// Copies the stored value of key into value. 0 on success; negative when the
// key has no value (mailsvc::kStoreNotFound, value left unchanged, not
// logged) or the store fails (mailsvc::kStoreError, logged).
int mailConfGet(const std::string& key, std::string& value);

// Stores value under key. sync asks for the value to be spread to the other
// nodes of the cluster; with the single-node store every write is already the
// cluster's, so both forms write the same record. reserved must be 0.
// 0 on success, negative on failure (logged).
int mailConfSet(const std::string& key, const std::string& value, bool sync, int reserved);

// True when key holds exactly expected; false when it holds something else,
// has no value or cannot be read.
bool mailConfCheckKeyValue(const std::string& key, const std::string& expected);
