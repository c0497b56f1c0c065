// Every call of the appliance platform (OLIBC*, OLIB*, ORVA*). Failures set
// the last platform error (olibc_err.h).
#pragma once

#include "common/platform/olib_user.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_acl.h"
#include "common/platform/orva_file.h"
#include "common/platform/orva_notify.h"
#include "common/platform/orva_schedule.h"
#include "common/platform/orva_wins.h"
