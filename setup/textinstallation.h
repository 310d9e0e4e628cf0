// The text front-end: the run object of a console run and of the help
// screen.
#pragma once

#include "setup/installation.h"

class TextInstallation : public Installation {
public:
    explicit TextInstallation(CommandLine* commandLine);
};
