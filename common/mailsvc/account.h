// Accounts of the mail service: the service account's ids, file ownership,
// and users' mail directories.
//
// A user's mail directory is "/var/packages/Brevant-Server/target/var/mail/"
// followed by the user's uid in decimal; its mail store is the "Maildir"
// folder inside it. Users are looked up in the system user database (NSS).
#pragma once

#include <sys/types.h>

#include <string>

// The uid and gid of the user account name (e.g. "Brevant-Server").
// 0 on success; negative when the account is unknown (logged).
int mailUGidGet(const std::string& name, uid_t& uid, gid_t& gid);

// Gives path to the account user (its uid and primary group) with mode,
// through a descriptor: a link at path is refused, never followed, and so is
// a file with a second name. 0 on success; negative on failure (logged).
int mailFileOwnerModeSet(const std::string& path, const std::string& user, mode_t mode);

// The mail directory of the user name. 0 and the path; negative when the user
// is unknown (path unchanged, logged).
int mailDirPathGet(const std::string& name, std::string& path);

// Creates the mail directory of the user with uid and its "Maildir" folder,
// both mode 0700 and owned by uid and gid; existing folders are kept and
// given to the user. The mail root must exist and be writable by the caller.
// 0 on success; negative on failure (logged).
int mailDirPathCreate(uid_t uid, gid_t gid);
