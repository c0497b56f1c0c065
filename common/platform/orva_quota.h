// The appliance's quota library, "/lib/liborvaquota.so". Programs do not
// link it: they load it at run time and look the function up by name.
#pragma once

#include <stdint.h>

extern "C" {
// Refreshes the quota usage of the user uid: the platform records the
// refresh, one line "<unix time> <uid>" appended to its state file
// "/var/lib/orva/quota_refresh.log". 0, negative on failure.
int ORVAQuotaUsrQuotaRefresh(uint32_t uid);
}

// The function's type, for a pointer found with dlsym.
typedef int (*ORVAQuotaUsrQuotaRefreshFunc)(uint32_t uid);
