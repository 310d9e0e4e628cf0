// The help screen and the final wait for the Enter key.
#include <cstdio>

#include "platform/pendinginput.h"
#include "platform/terminal.h"
#include "setup/installation.h"

void Installation::PrintHelp() {
    const char* selfx = FindOptionValue("selfx", nullptr);
    bool renamed = FindOption("selfx") >= 0;
    for (int i = 1; i <= 31; ++i) {
        CCString key;
        key.Format(1, "SID_CMD_HELP%d", i);
        CCString line;
        LoadString(line, key.GetString(), GetLocPath());
        if (i == 1 && renamed) {
            int at = line.FindString("setup");
            if (at >= 0) {
                CCString replaced(line.Left(at));
                replaced.Append(selfx != nullptr ? selfx : "");
                replaced.Append(line.Right(line.Length() - at - 5).GetString());
                line = replaced;
            }
        }
        // Message texts are UTF-8, and so is the console.
        fputs(line.GetString(), stdout);
        fputs("\n", stdout);
    }
    fputs("\n", stdout);
    fflush(stdout);
}

void Installation::WaitForEnter() {
    CCString prompt;
    LoadString(prompt, "SID_PRESS_ENTER_TO_FINISH", GetLocPath());
    fputs("\n\n", stdout);
    fputs(prompt.GetString(), stdout);
    fputs("\n", stdout);
    fflush(stdout);
    zqplat::DiscardPendingInput();
    // One character, the end of input or Ctrl-C ends the wait.
    (void)zqplat::ReadInputByte(zqplat::kStandardInput);
}
