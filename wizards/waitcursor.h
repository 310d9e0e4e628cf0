// The wait cursor of both wizards: one application-wide override, never
// stacked, so one restore always brings the normal cursor back. GUI thread.
#pragma once

void SetWaitCursor();
void RestoreCursor();
