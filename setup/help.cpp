// The help screen and the final wait for the Enter key.
#include <cstdio>

#include "platform/pendinginput.h"
#include "platform/terminal.h"
#include "setup/installation.h"

// Builds the screen from numbered message texts: i = 1 loads SID_CMD_HELP1, i = 31 loads
// SID_CMD_HELP31, so adding or dropping a help line means changing the loop bound too.
void Installation::PrintHelp() {
    const char* selfx = FindOptionValue("selfx", nullptr);
    bool renamed = FindOption("selfx") >= 0;
    for (int i = 1; i <= 31; ++i) {
        CCString key;
        key.Format(1, "SID_CMD_HELP%d", i);
        CCString line;
        LoadString(line, key.GetString(), GetLocPath());
        // Only the first help line has its "setup" replaced, by the value given with selfx; later
        // lines print as loaded.
        if (i == 1 && renamed) line = ReplaceFirst(line, "setup", selfx);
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
    // Stdout may be buffered, so without the flush the wait could begin before the prompt is
    // visible.
    fflush(stdout);
    // Keys typed while the run was working would otherwise end the wait at once.
    zqplat::DiscardPendingInput();
    // One character, the end of input or Ctrl-C ends the wait.
    (void)zqplat::ReadInputByte(zqplat::kStandardInput);
}

// Joins the general text for a bad command line with the specific cause, separated by a space, and
// stores the result under INSTALL_FAIL_CMDLINE. Without a command line or an error nothing
// changes.
void Installation::ExplainInvalidCommandLine() {
    const CommandLine* line = GetCommandLine();
    if (line == nullptr || !line->HasError()) return;
    const RunTexts& texts = facts.texts;
    CCString text = ResultText(INSTALL_FAIL_CMDLINE);
    CCString cause;
    switch (line->GetFault()) {
        case CMDLINE_UNKNOWN_OPTION:
            cause = texts.Text("SID_CMDLINE_INVALID_OPTION", line->GetFaultArgument());
            if (*line->GetSuggestion() != '\0') {
                cause.Append(" ");
                cause.Append(texts.Text("SID_CMDLINE_DID_YOU_MEAN", line->GetSuggestion()).GetString());
            }
            break;
        case CMDLINE_VALUE_MISSING:
            cause = texts.Text("SID_CMDLINE_VALUE_MISSING", line->GetFaultArgument());
            break;
        case CMDLINE_TOO_MANY_OPTIONS:
            cause = texts.Text("SID_CMDLINE_TOO_MANY_OPTIONS");
            break;
        // Leaves the cause empty, so the general text stands alone.
        case CMDLINE_VALID:
            break;
    }
    if (cause.Length() > 0) {
        text.Append(" ");
        text.Append(cause.GetString());
    }
    facts.texts.SetResultCause(INSTALL_FAIL_CMDLINE, text);
    SetResultMessage(INSTALL_FAIL_CMDLINE);
}
