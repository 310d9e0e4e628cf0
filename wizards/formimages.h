// The pictures the wizard forms show: the window icon of both wizards and of
// their dialogs, and the logo of every page's header band. GUI thread only
// (a QPixmap needs the application object).
#pragma once

#include <QPixmap>

// The 16x16 window icon.
QPixmap WizardIconPixmap();
// The 75x75 logo; the header bands show it scaled to their logo labels.
QPixmap WizardLogoPixmap();
