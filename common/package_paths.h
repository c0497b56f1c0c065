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

// Every notification of the package is sent with these texts and this filter.
constexpr char kNotifyTextsDir[] = "/var/packages/Brevant-Server/target/app/texts/";
constexpr char kNotifyFilterFile[] = "/var/packages/Brevant-Server/target/etc/notify.filter";

}  // namespace orva
