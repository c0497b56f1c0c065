#include <stdio.h>

#include "common/platform/olibc_proc.h"

void OLIBCCopyright(void) {
  fputs("Tavik appliance platform library\n"
        "Copyright (c) Orvanta. All rights reserved.\n",
        stdout);
}
