// Placeholder answers until the reboot operations arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

void Installation::RebootIfRequested() {}
