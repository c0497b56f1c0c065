// Administrator notifications of the appliance.
#pragma once

#include "common/platform/olibc_str.h"

// Sends the notification `tag` (letters, digits, "_" and "-" only).
// Its text is the file "<texts_dir>/<tag>" (without its final line break),
// with every occurrence of a key of `placeholders` (NULL: none) replaced by
// the key's value in one pass, or the tag itself when there is no such file.
// A tag listed in `filter_file` (one tag per line; blank lines and lines
// starting with "#" ignored; a missing file filters nothing) is not sent.
// Sending appends one JSON line {"time","tag","placeholders","text"} to the
// appliance's notification log and writes the text to the system log.
// `flags` must be 0. 0 when sent or filtered out, negative on failure.
int ORVASysNotifySendNotificationCustomized(const char* tag, const char* texts_dir,
                                            const char* filter_file,
                                            const OLIBC_SZHASH* placeholders, int flags);
