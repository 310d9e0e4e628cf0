// The text front-end's reboot question at the end of an uninstall.
#include "frontends/textinstallation.h"
#include "platform/pendinginput.h"
#include "platform/terminal.h"

void TextInstallation::RebootIfRequested() {
    // The introduction is shown once; when the question is repeated, only its second part appears
    // again.
    bool first = true;
    int yes = AskYesNo([&] {
        if (first) ShowStatus("SID_REBOOT_NOW1", 3);
        first = false;
        ShowStatus("SID_REBOOT_NOW2", 0);
    });
    // Zero from Reboot() is the failure: only then do the message and the wait below follow.
    if (!yes || Reboot() != 0) return;
    ShowStatus("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL", 3);
    ShowStatus("SID_ENTER_TO_FINISH", 3);
    FlushOutput();
    // Drops keys typed earlier, so that they cannot end the wait before the message is read.
    zqplat::DiscardPendingInput();
    if (!inputEnded_ && zqplat::ReadInputByte(zqplat::kStandardInput) < 0) inputEnded_ = true;
}
