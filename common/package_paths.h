// Fixed paths of the package that several programs share.
#pragma once

namespace orva {

// The account the daemons run as and the package's shared files belong to.
constexpr char kServiceAccount[] = "Brevant-Server";

// The mail-service store: one SQLite file (and its "-wal" and "-shm"
// companions) in a folder of its own that belongs to the service account.
// Root tools and the service account's daemons both write it; the package's
// other files in etc/ stay root's.
constexpr char kStoreDir[] = "/var/packages/Brevant-Server/etc/store";
constexpr char kStoreFile[] = "/var/packages/Brevant-Server/etc/store/backend.db";

// This node's identity in the mail-node cluster and where its store is
// (mailsvc/node.h).
constexpr char kNodeFile[] = "/var/packages/Brevant-Server/etc/node.conf";

// The cluster's record key: 32 random bytes, root:root 0600, made at install
// and copied to a node when it joins a cluster. A synchronised-file record
// in the store carries a MAC made with it, the proof that a root of the
// cluster wrote the record.
constexpr char kRecordKeyFile[] = "/var/packages/Brevant-Server/etc/record.key";

// The package's own program folders: root runs a program that the store
// names (a synchronised file's callback) only from one of these.
constexpr const char* kProgramDirs[] = {
    "/var/packages/Brevant-Server/target/bin",
    "/var/packages/Brevant-Server/target/sbin",
    "/var/packages/Brevant-Server/target/scripts",
};

// Every notification of the package is sent with these texts and this filter.
constexpr char kNotifyTextsDir[] = "/var/packages/Brevant-Server/target/app/texts/";
constexpr char kNotifyFilterFile[] = "/var/packages/Brevant-Server/target/etc/notify.filter";

}  // namespace orva
