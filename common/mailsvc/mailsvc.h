// Everything the mail-service layer offers to the programs.
#pragma once

#include "common/mailsvc/account.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/filelock.h"
#include "common/mailsvc/fileutil.h"
#include "common/mailsvc/maillog.h"
#include "common/mailsvc/process_env.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/store.h"
#include "common/mailsvc/strutil.h"
#include "common/mailsvc/timeutil.h"
