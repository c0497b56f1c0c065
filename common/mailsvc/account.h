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

// Opens the folder at path for a root caller whom a user must not lead
// elsewhere. A path below the mail root is walked from the mail root's own
// folder, and every component below it (the users' directories, which they
// may change at any moment) is opened without following a symbolic link;
// any other path is walked from "/" (a relative one from the working folder)
// with no link followed anywhere. ".." is refused. The folder's descriptor
// (O_RDONLY | O_DIRECTORY; the caller closes it) and, when resolved is given,
// the folder's absolute path as the kernel names it; negative with errno set
// (ENOENT when missing, ELOOP for a link on the way, ENOTDIR for a link or
// anything else that is not a folder as the last component). Nothing is logged: the caller knows whether a missing
// folder is a fault.
int mailFolderOpen(const std::string& path, std::string* resolved = nullptr);

// Creates the mail directory of the user with uid and its "Maildir" folder,
// both mode 0700 and owned by uid and gid; existing folders are kept and
// given to the user. The mail root must exist and be writable by the caller.
// 0 on success; negative on failure (logged).
int mailDirPathCreate(uid_t uid, gid_t gid);
