// The system calls through which the ACL layer changes a file, as one seam:
// a unit test may swap them to make one part of a set fail and check that the
// old ACL is put back. The product uses the defaults.
#pragma once

#include <sys/acl.h>
#include <sys/types.h>

namespace orva_platform {

struct AclCalls {
  int (*set_fd)(int fd, acl_t acl);
  int (*set_file)(const char* path, acl_type_t type, acl_t acl);
  int (*delete_default)(const char* path);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The calls in force (single-threaded use only).
AclCalls& acl_calls();
// The libacl and system functions, for a test to restore.
const AclCalls& default_acl_calls();

}  // namespace orva_platform
