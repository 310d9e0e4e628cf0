// Placeholder answers until the blocking-package operations arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

void Installation::ApplyProxyOptions() {}
