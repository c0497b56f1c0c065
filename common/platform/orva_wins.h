// Windows-domain state of the appliance.
#pragma once

// 1 when the appliance is joined to a Windows domain (key "joined" set to
// "yes" in the platform state file "windows_domain"), 0 when it is not (also
// when that file is missing), negative when the state cannot be read.
int ORVAWinsADSJoined(void);
