/*
 * Collects the fields of a shortcut in memory and writes them out as one ini text. The setters
 * pass each text through SetText, so a value that reaches AppendLine cannot start a new line. Save
 * builds the complete text first and hands it to SaveWhole in one piece, which turns the writer's
 * errno into a Windows error number.
 */
#include "platform/shelllink.h"

#include <cerrno>
#include <string_view>

#include "platform/filereplacement.h"
#include "platform/filesystem.h"

namespace {

// Stores text unless it is missing or would break the ini form.
int32_t SetText(std::string& slot, const char* text) {
    // Null has to be caught before the view is built, since a string_view made from a null pointer
    // is undefined.
    if (text == nullptr) return ERROR_INVALID_PARAMETER;
    std::string_view view(text);
    if (view.find_first_of("\r\n") != std::string_view::npos) return ERROR_INVALID_PARAMETER;
    slot.assign(view);
    return ERROR_SUCCESS;
}

// Nothing is escaped: a value "a=b" under Arguments gives "Arguments=a=b", so a reader must split
// at the first '='.
void AppendLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append("\r\n");
}

int32_t SaveWhole(const char* windowsPath, const std::string& text) {
    // The path is checked only here, after Save has built the text, and nothing is written when it
    // is refused.
    if (windowsPath == nullptr || *windowsPath == '\0') return ERROR_INVALID_PARAMETER;
    const int err = zqplat::FileReplacement::WriteWhole(windowsPath, text.data(), text.size(), 0644);
    // Begin fails with ENOENT only when the folder is missing.
    if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
    return zqplat::WindowsErrorFromErrno(err);
}

}  // namespace

int32_t ShellLink::SetPath(const char* target) { return SetText(target_, target); }
int32_t ShellLink::SetArguments(const char* arguments) { return SetText(arguments_, arguments); }
int32_t ShellLink::SetWorkingDirectory(const char* directory) { return SetText(workingDirectory_, directory); }
int32_t ShellLink::SetDescription(const char* description) { return SetText(description_, description); }

int32_t ShellLink::SetIconLocation(const char* iconPath, int iconIndex) {
    int32_t rc = SetText(iconLocation_, iconPath);
    // The index follows the path: when the path is refused, the former path and index stay
    // together as a pair.
    if (rc == ERROR_SUCCESS) iconIndex_ = iconIndex;
    return rc;
}

int32_t ShellLink::SetShowCmd(int showCmd) {
    showCmd_ = showCmd;
    return ERROR_SUCCESS;
}

int32_t ShellLink::Save(const char* windowsPath, int /*remember*/) const {
    std::string text = "[Shell Link]\r\n";
    AppendLine(text, "Target", target_);
    AppendLine(text, "Arguments", arguments_);
    AppendLine(text, "WorkingDirectory", workingDirectory_);
    AppendLine(text, "Description", description_);
    AppendLine(text, "IconLocation", iconLocation_);
    AppendLine(text, "IconIndex", std::to_string(iconIndex_));
    AppendLine(text, "ShowCmd", std::to_string(showCmd_));
    return SaveWhole(windowsPath, text);
}

int32_t InternetShortcut::SetURL(const char* url, uint32_t /*flags*/) { return SetText(url_, url); }

int32_t InternetShortcut::Save(const char* windowsPath, int /*remember*/) const {
    std::string text = "[InternetShortcut]\r\n";
    AppendLine(text, "URL", url_);
    return SaveWhole(windowsPath, text);
}

int32_t InternetShortcut::SaveCompleted(const char* /*windowsPath*/) const { return ERROR_SUCCESS; }
