// Message texts by key, the run's language, and the texts of result codes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ccinifile.h"
#include "foundation/cclibrary.h"
#include "foundation/ccutf.h"
#include "platform/machine.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/commandline.h"
#include "setup/installresult.h"
#include "setup/log.h"
#include "setup/messages.h"

const char* const kLanguageCodes = "cs;da;de;en;es;fi;fr;hu;it;ja;ko;nl;no;pl;pt;ru;sv;tr;zh-cn;zh-tw";

std::vector<std::string> LanguageFilesIn(const CCPath& directory) {
    std::vector<std::string> files;
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    for (int i = 0; i < codes.Length(); ++i) {
        CCString name;
        name.Format(1, "setup_%s.loc", codes.GetAt(i));
        CCPath file(directory);
        file.Append(name.GetString());
        files.emplace_back(file.FullPath());
    }
    return files;
}

namespace {

const char* const kUnknownString = "__unknown_string_id__";

const char* const kResultKeys[] = {
    "SID_INSTALL_SUCCESS",
    "SID_INSTALL_FAIL_CMDLINE",
    "SID_INSTALL_NO_FILES_ERR",
    "SID_INSTALL_KIV_SETREG",
    "SID_INSTALL_ERR_KIV",
    "SID_INSTALL_FAIL_AGREEMENT",
    "SID_INSTALL_FAIL_SYSREQS",
    "SID_INSTALL_FAIL_PERMISSIONS",
    "SID_INSTALL_FAIL_TARGETDIR",
    "SID_INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR",
    "SID_INSTALL_ERR_SAME_VERSION",
    "SID_INSTALL_MAKE_DIR",
    "SID_INSTALL_FAIL_READ_LICENSE_FILE",
    "SID_INSTALL_USER_CANCEL",
    "SID_INSTALL_FAIL_PORT_NUMBER",
    "SID_INSTALL_FAIL_ALL_PORTS_IN_USE_ERR",
    "SID_INSTALL_ABORT_NO_UPGRADEVERSION",
    "SID_UNINSTALL_SUCCESS",
    "SID_UNINSTALL_FAILURE",
    "SID_UNINSTALL_FAIL_PERMISSIONS",
    "SID_UNINSTALL_USER_CANCEL",
    "SID_UNINSTALL_NOT_FOUND",
    "SID_COMPLETE_UNINSTALL_FAILED",
    "SID_PORT_OUT_OF_RANGE",
    "SID_PORT_IN_USE",
    "SID_INVALID_TARGET_DRIVE",
    "SID_INSTALL_ERR_KIV_CONFLICT",
    "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL",
    "SID_INSTALL_NO_PACKAGES_ERR",
    "SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR",
    "SID_UPGRADE_INSTALL_NOT_POSSIBLE",
    "SID_INCOMPLETE_UNINSTALL",
    "SID_INSTALL_ERR_DOWNGRADE",
    "SID_INSTALL_FAIL_PASSWORD_SET",
    "SID_INSTALL_FAIL_BLANK_PASSWORD",
    "SID_SETUP_ALREADY_RUNNING",
};
static_assert(sizeof kResultKeys / sizeof kResultKeys[0] == SETUP_ALREADY_RUNNING - INSTALL_SUCCESS + 1,
              "one key per result code");

const char* const kKivKeys[] = {
    "SID_KIV_ERR_OK",           "SID_KIV_ERR_MEMORY",        "SID_KIV_ERR_ARGUMENT",
    "SID_KIV_ERR_EOF",          "SID_KIV_ERR_IO",            "SID_KIV_ERR_CORRUPT",
    "SID_KIV_ERR_UNSUPPORTED",  "SID_KIV_ERR_NOTFOUND",      "SID_KIV_ERR_FILECOLLISION",
    "SID_KIV_ERR_PERMISSIONS",  "SID_KIV_ERR_NOUSER",        "SID_KIV_ERR_NOGROUP",
    "SID_KIV_ERR_DEPENDENCY",   "SID_KIV_ERR_ALREADYINSTALLED", "SID_KIV_ERR_UPGRADE",
    "SID_KIV_ERR_DOWNGRADE",    "SID_KIV_ERR_BUSY",          "SID_KIV_ERR_SCRIPTFAILED",
    "SID_KIV_ERR_NODEVICE",     "SID_KIV_ERR_NOLANGUAGE",    "SID_KIV_ERR_NOSPACE",
    "SID_KIV_ERR_COMMITFAIL",   "SID_KIV_ERR_ROLLBACKFAIL",  "SID_KIV_ERR_EXISTS",
    "SID_KIV_ERR_PLATFORM",     "SID_KIV_ERR_ABORTED",       "SID_KIV_ERR_BADSIG",
    "SID_KIV_ERR_WRONGTYPE",    "SID_KIV_ERR_WRONGATTRIBUTES", "SID_KIV_ERR_WRONGLINK",
    "SID_KIV_ERR_DOWNLOAD",     "SID_KIV_ERR_INTERNAL",      "SID_KIV_ERR_OBSOLETE",
    "SID_KIV_ERR_CONFLICT",     "SID_KIV_ERR_REINSTALL",
};

// Every key of the language files, from their list (data/sid-keys.txt).
const char* const kTextKeys[] = {
#include "textkeys.inc"
};

struct LanguageName {
    const char* name;
    const char* code;
};

const LanguageName kLanguageNames[] = {
    {"Chinese-simplified", "zh-cn"}, {"Chinese-traditional", "zh-tw"}, {"Czech", "cs"},
    {"Danish", "da"},                {"Dutch", "nl"},                  {"English", "en"},
    {"Finnish", "fi"},               {"French", "fr"},                 {"German", "de"},
    {"Hungarian", "hu"},             {"Italian", "it"},                {"Japanese", "ja"},
    {"Korean", "ko"},                {"Norwegian", "no"},              {"Polish", "pl"},
    {"Portuguese", "pt"},            {"Russian", "ru"},                {"Spanish", "es"},
    {"Swedish", "sv"},               {"Turkish", "tr"},
};

}  // namespace

const char* InstallResultKey(int code) {
    if (code < INSTALL_SUCCESS || code > SETUP_ALREADY_RUNNING) {
        return "SID_UNKNOWN_INSTALL_ERROR";
    }
    return kResultKeys[code - INSTALL_SUCCESS];
}

const char* KivErrorKey(int code) {
    constexpr int count = static_cast<int>(sizeof kKivKeys / sizeof kKivKeys[0]);
    if (code < 0 || code >= count) {
        return "SID_KIV_ERR_UNKNOWN";
    }
    return kKivKeys[code];
}

std::string MissingTextKey(const char* file) {
    // Read as the message look-up reads it, so that what passes here is
    // what the texts will be looked up in.
    CCIniFile texts;
    CCIniSection* section = texts.Open(file) == 0 ? texts.FindSection("install") : nullptr;
    for (const char* key : kTextKeys) {
        if (section == nullptr || section->GetValue(key) == nullptr) return key;
    }
    return std::string();
}

namespace {

void LoadRawString(CCString& text, const char* key, const char* file);

}  // namespace

void LoadString(CCString& text, const char* key, const char* file) {
    LoadRawString(text, key, file);
    // A byte that is no UTF-8 reaches the console and the log as the
    // replacement character, as the wizards show it, never raw: through
    // UTF-16 and back, each invalid sequence becomes one U+FFFD and valid
    // text comes back byte for byte. A byte gives at most one unit, and a
    // unit at most three bytes.
    const int length = text.Length();
    if (length == 0) return;
    std::u16string wide(static_cast<size_t>(length) + 1, u'\0');
    std::string decoded(3 * static_cast<size_t>(length) + 1, '\0');
    if (CCAnsiToWide(wide.data(), text.GetString(), length + 1) != 0 ||
        CCWideToAnsi(decoded.data(), wide.data(), static_cast<int>(decoded.size())) != 0) {
        return;
    }
    if (std::strcmp(decoded.c_str(), text.GetString()) != 0) text = decoded.c_str();
}

namespace {

void LoadRawString(CCString& text, const char* key, const char* file) {
    text = "";
    text = CCGetMessageText("install", key, kUnknownString, file);
    if (text.Compare(kUnknownString) != 0) {
        return;
    }
    // Beside the file asked for, drive included: the directory part alone
    // would name a directory on the current drive.
    CCPath fallback(CCPath(file).GetParent());
    fallback.Append("setup_en.loc");
    text = CCGetMessageText("install", key, kUnknownString, fallback.FullPath());
}

}  // namespace

CCString ReplaceFirst(const CCString& text, const char* what, const char* with) {
    const int at = text.FindString(what);
    if (at < 0) return text;
    CCString replaced(text.Left(at));
    replaced.Append(with != nullptr ? with : "");
    replaced.Append(text.Right(text.Length() - at - static_cast<int>(std::strlen(what))).GetString());
    return replaced;
}

void RunTexts::SetResultMessage(int code, RunLog& log) {
    ccsResultMessage = ResultText(code);
    log.Write("%s\n", ccsResultMessage.GetString());
}

void RunTexts::SetResultCause(int code, const CCString& text) {
    iCauseCode = code;
    ccsCauseText = text;
}

CCString RunTexts::Text(const char* key, const char* detail) const {
    CCString text;
    LoadString(text, key, ccpLocFile.FullPath());
    return ReplaceFirst(text, "%s", detail);
}

namespace {

// The codes a step ends with when one of its changes failed: for these the
// failure the run noted says more than the code's own text, which guesses a
// cause (rights, the directory, the password). A cancel, a busy lock or a
// refused answer has a cause of its own and keeps its text.
bool EndsAFailedChange(int code) {
    switch (code) {
    case INSTALL_KIV_SETREG:
    case INSTALL_ERR_KIV:
    case INSTALL_FAIL_PERMISSIONS:
    case INSTALL_FAIL_TARGETDIR:
    case INSTALL_MAKE_DIR:
    case UNINSTALL_FAILURE:
    case UNINSTALL_FAIL_PERMISSIONS:
    case COMPLETE_UNINSTALL_FAILED:
    case INSTALL_NO_PACKAGES_ERR:
    case UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR:
    case INSTALL_FAIL_PASSWORD_SET: return true;
    default: return false;
    }
}

// A file as every other line of this Windows program names it, in its
// Windows form (the log's "C:\ZQ\httpd.ini"); any other name (a registry
// value, a package, a file of the host's own) as it is.
std::string Named(const std::string& about) {
    const bool windowsPath = about.size() > 2 && about[1] == ':' && (about[2] == '\\' || about[2] == '/');
    if (!windowsPath) return about;
    std::string named = about;
    std::replace(named.begin(), named.end(), '/', '\\');
    return named;
}

// Each change as the run names it, by the words of its failure:
//   write replace copy create restore record reserve   the file could not be written
//   delete rmdir                                       it could not be removed
//   rename                                             it could not be moved
//   mkdir                                              the directory could not be created
//   registry-set registry-delete                       the registry (its file, the value)
//   kiv-install / kiv-remove                           the package manager could not install / remove
//   working-copy                                       the working copy of install.ini (in the directory)
const char* WhatKey(const std::string& change) {
    if (change == "delete" || change == "rmdir") return "SID_CAUSE_NOT_REMOVED";
    if (change == "rename") return "SID_CAUSE_NOT_MOVED";
    if (change == "mkdir") return "SID_CAUSE_DIRECTORY_NOT_MADE";
    if (change == "registry-set" || change == "registry-delete") return "SID_CAUSE_REGISTRY_NOT_WRITTEN";
    if (change == "kiv-install") return "SID_CAUSE_PACKAGES_NOT_INSTALLED";
    if (change == "kiv-remove") return "SID_CAUSE_PACKAGES_NOT_REMOVED";
    if (change == "working-copy") return "SID_CAUSE_WORKING_COPY_NOT_WRITTEN";
    return "SID_CAUSE_FILE_NOT_WRITTEN";
}

}  // namespace

CCString RunTexts::CauseReason(const zqsetup::RunCause& cause) const {
    using zqsetup::CauseKind;
    switch (cause.kind) {
    case CauseKind::kNoSpace: return Text("SID_CAUSE_NO_SPACE");
    case CauseKind::kNoPermission: return Text("SID_CAUSE_NO_PERMISSION");
    case CauseKind::kReadOnly: return Text("SID_CAUSE_READ_ONLY");
    case CauseKind::kDamaged: return Text("SID_CAUSE_DAMAGED");
    case CauseKind::kIoError:
        if (cause.code == EISDIR) return Text("SID_CAUSE_DIRECTORY_IN_WAY");
        if (cause.code == ENOTDIR) return Text("SID_CAUSE_FILE_IN_WAY");
        return cause.code != 0 ? Text("SID_CAUSE_IO_ERROR", std::strerror(cause.code)) : CCString();
    case CauseKind::kPackageManager: {
        CCString text;
        LoadString(text, KivErrorKey(cause.code), ccpLocFile.FullPath());
        // A sentence of its own, here the end of one.
        if (text.Length() > 0 && text.GetString()[text.Length() - 1] == '.') text = text.Left(text.Length() - 1);
        return Text("SID_CAUSE_PACKAGE_MANAGER", text.GetString());
    }
    case CauseKind::kLockHeld:
    case CauseKind::kSignal:
    case CauseKind::kNone: break;
    }
    return CCString();
}

CCString RunTexts::ErrnoReason(int errnoValue) const {
    return CauseReason(zqsetup::RunCause{zqsetup::KindOfErrno(errnoValue), errnoValue, "", ""});
}

CCString RunTexts::CauseText(const zqsetup::RunCause& cause) const {
    using zqsetup::CauseKind;
    if (cause.kind == CauseKind::kLockHeld) return Text("SID_CAUSE_LOCK_HELD", Named(cause.about).c_str());
    if (cause.kind == CauseKind::kSignal) return Text("SID_CAUSE_SIGNAL");
    const char* what = WhatKey(cause.change);
    // The registry's values all live in one file: the line names the file,
    // and the value in it.
    const std::string about = std::strcmp(what, "SID_CAUSE_REGISTRY_NOT_WRITTEN") != 0 ? Named(cause.about)
                              : cause.about.empty() ? zqplat::RegistryHivePath()
                                                    : zqplat::RegistryHivePath() + " (" + cause.about + ")";
    CCString text = Text(what, about.c_str());
    const CCString reason = CauseReason(cause);
    if (reason.Length() > 0) {
        text.Append(": ");
        text.Append(reason.GetString());
    }
    return text;
}

CCString RunTexts::ResultText(int code) const {
    if (iCauseCode != 0 && code == iCauseCode) return ccsCauseText;
    if (EndsAFailedChange(code) && zqsetup::NotedFailure().kind != zqsetup::CauseKind::kNone) {
        return CauseText(zqsetup::NotedFailure());
    }
    CCString text;
    LoadString(text, InstallResultKey(code), ccpLocFile.FullPath());
    return text;
}

void RunTexts::SetKivErrorMessage(int code, RunLog& log) {
    LoadString(ccsKivErrorMessage, KivErrorKey(code), ccpLocFile.FullPath());
    log.Write("%s\n", ccsKivErrorMessage.GetString());
}

void RunTexts::SelectLanguage(const CommandLine* commandLine, const CCPath& source, RunLog& log) {
    int answer = 0;
    if (FindOption(commandLine, "text") >= 0 || FindOption(commandLine, "t") >= 0) {
        answer = SetLanguage("en");
    } else if (int index = FindOption(commandLine, "l"); index >= 0) {
        const char* value = commandLine->GetArg(index);
        answer = SetLanguage(value);
        if (answer == 0 && value != nullptr) {
            log.Write("Non-fatal error;%s is an invalid locale;", value);
        }
    }
    if (answer == 0) {
        log.Text("Using OS locale.\n");
        SetLanguage(nullptr);
    }
    SelectLanguageFiles(source, log);
}

int RunTexts::SetLanguage(const char* code) {
    if (code != nullptr) {
        return SetLanguageCode(code);
    }
    LanguageFromLocale();
    CCString chosen(ccsLanguage);
    return SetLanguageCode(chosen.GetString());
}

int RunTexts::SetLanguageCode(const char* code) {
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    if (code != nullptr && codes.Find(code) >= 0) {
        ccsLanguage = code;
        return 1;
    }
    ccsLanguage = "en";
    return 0;
}

void RunTexts::LanguageFromLocale() {
    CCString name(zqplat::ReadMachineFacts().localeName.c_str());
    NormalizeLocaleName(name);
    LanguageCodeFromName(name.GetString());
}

void NormalizeLocaleName(CCString& name) {
    std::string whole(name.GetString());
    size_t underscore = whole.find('_');
    if (underscore == std::string::npos) {
        return;
    }
    CCString language(whole.substr(0, underscore).c_str());
    std::string rest = whole.substr(underscore);
    const char* result;
    if (language.CompareNoCase("Chinese") == 0 && rest.find("_People's Republic of China") != std::string::npos) {
        result = "Chinese-simplified";
    } else if (language.CompareNoCase("Chinese") == 0) {
        result = "Chinese-traditional";
    } else if (whole.find("Spanish") != std::string::npos) {
        result = "Spanish";
    } else if (whole.find("Norwegian") != std::string::npos) {
        result = "Norwegian";
    } else if (whole.find("Taiwan") != std::string::npos) {
        result = "Chinese-traditional";
    } else if (whole.find("Hong Kong") != std::string::npos) {
        result = "Chinese-simplified";
    } else {
        name = language;
        return;
    }
    name = result;
}

void RunTexts::LanguageCodeFromName(const char* name) {
    CCString text(name);
    for (const LanguageName& row : kLanguageNames) {
        if (text.CompareNoCase(row.name) == 0) {
            ccsLanguage = row.code;
            return;
        }
    }
    ccsLanguage = "en";
}

void RunTexts::SelectLanguageFiles(const CCPath& source, RunLog& log) {
    ccpLocFile = source;
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    int index = codes.FindNoCase(ccsLanguage.GetString());
    const char* code = index >= 0 ? codes.GetAt(index) : "en";
    CCString file;
    file.Format(1, "license_%s.txt", code);
    ccsLicenseName = file;
    file.Format(1, "readme_%s.txt", code);
    ccsReadmeName = file;
    file.Format(1, "setup_%s.loc", code);
    ccpLocFile.Append(file.GetString());
    if (!ccpLocFile.IsFile()) {
        log.Write("The language file: setup_%s.loc was not found by the installer.  Defaulting to setup_en.loc\n",
            code);
        ccpLocFile = source;
        ccpLocFile.Append("setup_en.loc");
    }
}

void RunTexts::ResumeLanguageFile(const char* locFile) {
    ccpLocFile = locFile;
    // setup_<code>.loc names the language; anything else was the English
    // fallback.
    const CCString leaf(ccpLocFile.GetLeaf());
    CCString code("en");
    if (leaf.Length() > 10 && leaf.CompareNNoCase("setup_", 6) == 0 &&
        CCString(leaf.GetString() + leaf.Length() - 4).CompareNoCase(".loc") == 0) {
        code = leaf.Mid(6, leaf.Length() - 10);
    }
    ccsReadmeName.Format(1, "readme_%s.txt", code.GetString());
}

void RunTexts::SetLicensePath(const CCPath& source) {
    CCString name;
    name.Format(1, "license_%s.txt", ccsLanguage.GetString());
    ccpLicenseFile = source;
    ccpLicenseFile.Append(name.GetString());
    // A medium without this language's licence shows the English one; the
    // licence name keeps the language.
    CCPath english(source);
    english.Append("license_en.txt");
    if (!ccpLicenseFile.IsFile() && english.IsFile()) ccpLicenseFile = english;
}

void RunTexts::SetReadmePath(const CCPath& target) {
    if (target.Length() == 0) {
        // Without a target there is no readme to point at.
        return;
    }
    CCString name;
    name.Format(1, "readme_%s.txt", ccsLanguage.GetString());
    ccpReadmeFile = target;
    ccpReadmeFile.Append("doc");
    ccpReadmeFile.Append(name.GetString());
}
