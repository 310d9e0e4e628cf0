// The web-access accounts: the account file local.users with its
// "$apr1$" hashes, the framework's profile settings, the access rule in
// doc/.htaccess, and the reading of an earlier installation's accounts.
//
// Files holding hashes are created with mode 0600 and rewritten through a
// synced temporary file renamed over them: the accounts are never missing,
// torn or readable by others, whatever fails on the way.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filereplacement.h"
#include "setup/accounts.h"
#include "setup/passwordhash.h"
#include "setup/runfacts.h"
#include "setup/treewalk.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

constexpr int kPieceSize = 256;  // a piece of a line: at most 255 characters
constexpr uint32_t kSecretMode = 0600;
constexpr char kLineEnd[] = "\r\n";  // what the product's Windows tools write

// An account or rule file read as a file of our own (never through a link
// or a second name: its content is copied into the files written back);
// the stream is closed on every path out, and null with error set when the
// file cannot be opened so (ENOENT when there is none).
struct ReadStream {
    explicit ReadStream(const char* path) : file(Open(path, error)) {}
    ~ReadStream() {
        if (file != nullptr) std::fclose(file);
    }
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;
    int error = 0;
    FILE* file;

private:
    static FILE* Open(const char* path, int& error) {
        return zqplat::OpenOwnStream(path, zqplat::OwnFile::Read, zqplat::ShareLock::None, "r", &error);
    }
};

// The next piece of the stream in a zero-filled buffer; false at the end.
bool ReadPiece(FILE* file, char (&piece)[kPieceSize]) {
    std::memset(piece, 0, sizeof piece);
    return std::fgets(piece, sizeof piece, file) != nullptr;
}

bool FolderExists(const CCPath& file) { return CCPath(file.GetParent()).IsDirectory(); }

// The account line for name: "name:" and a fresh hash; empty when no hash
// could be made.
std::string AccountLine(const char* name, const char* password) {
    CCString hash;
    HashPassword(password, hash);
    if (hash.Length() == 0) {
        return {};
    }
    return std::string(name) + ":" + hash.GetString() + kLineEnd;
}

// Writes content as the whole new file at path, created with the given
// mode: 0, or the errno value (the old file then stays as it was). A
// failure is told with known, the file's name to the user (path when null).
int ReplaceFile(const char* path, const std::string& content, uint32_t mode, const std::string* known = nullptr) {
    if (const int fault = zqsetup::ChangePoint("replace", path)) return fault;
    const int written = zqplat::FileReplacement::WriteWhole(path, content.data(), content.size(), mode);
    zqsetup::NoteFailedChange("replace", known != nullptr ? *known : std::string(path), written);
    zqsetup::AfterChange(path);
    return written;
}

// Appends the whole content of a file of our own to content; false when it
// cannot be read (*error, when given, tells why: ENOENT for no file).
bool ReadWhole(const char* path, std::string& content, int* error = nullptr) {
    const int failed = zqplat::ReadWholeFile(path, content, true);
    if (error != nullptr) *error = failed;
    return failed == 0;
}

// The password of an account that needs one: the option's value, or empty
// with -blank; false, with the failure logged, when neither is given. The
// password itself is never logged.
bool TakePassword(const RunFacts& run, const char* option, const char* account, CCString& password) {
    if (run.FindOption(option) >= 0) {
        const char* value = run.FindOptionValue(option, nullptr);
        password = value ? value : "";
        run.log.Write("Saving %s password.\n", account);
        return true;
    }
    if (run.FindOption("blank") >= 0) {
        password = "";
        return true;
    }
    run.log.Write("Failure: %s password cannot be blank unless authorized with the command line parameter '-blank'.\n",
            account);
    return false;
}

}  // namespace

int Accounts::FindUserLine(const char* name, FILE* file, char exact, int* lineNumber, char* buffer, int size) {
    if (size != kPieceSize) {
        return 4;
    }
    if (name == nullptr || file == nullptr) {
        return 0;
    }
    CCString search(name);
    search.Append(":$");
    const int length = search.Length();
    char piece[kPieceSize];
    for (int count = 1; ReadPiece(file, piece); ++count) {
        const bool match = exact ? std::strncmp(piece, search.GetString(), static_cast<size_t>(length)) == 0
                                 : search.CompareNNoCase(piece, length) == 0;
        if (match) {
            if (lineNumber != nullptr) *lineNumber = count;
            if (buffer != nullptr) std::memcpy(buffer, piece, kPieceSize);
            return 1;
        }
    }
    return 0;
}

bool Accounts::UserExists(const char* name) {
    ReadStream in(ccpLocalUsers.FullPath());
    int line = 0;
    return in.file != nullptr && FindUserLine(name, in.file, 0, &line, nullptr, kPieceSize) == 1;
}

bool Accounts::IsPasswordBlank(const char* name) {
    char piece[kPieceSize];
    {
        ReadStream in(ccpLocalUsers.FullPath());
        int line = 0;
        if (in.file == nullptr || FindUserLine(name, in.file, 0, &line, piece, kPieceSize) != 1) {
            return false;
        }
    }
    // name ":" "$apr1$" salt(8) ["$"] hash
    const char* p = piece + std::strlen(name) + 1 + 6;
    const size_t saltLength = strnlen(p, 8);
    const std::string salt(p, saltLength);
    p += saltLength;
    if (*p == '$') ++p;
    const size_t hashLength = std::min<size_t>(std::strcspn(p, "\r\n"), 42);
    const std::string stored = "$apr1$" + salt + "$" + std::string(p, hashLength);
    CCString blank;
    Apr1Crypt("", salt.c_str(), blank);
    return blank.Length() > 0 && stored == blank.GetString();
}

void Accounts::ReadAccounts() {
    bAdminExists = UserExists("Admin") ? 1 : 0;
    bAdminPasswordBlank = IsPasswordBlank("Admin") ? 1 : 0;
    bUserExists = UserExists("User") ? 1 : 0;
    bUserPasswordBlank = IsPasswordBlank("User") ? 1 : 0;
}

InstallResult Accounts::GetPasswords() {
    if ((!bAdminExists || bAdminPasswordBlank) &&
        !TakePassword(facts, "admin", "Admin", ccsAdminPassword)) {
        return INSTALL_FAIL_BLANK_PASSWORD;
    }
    if (bUserExists && bUserPasswordBlank &&
        !TakePassword(facts, "user", "User", ccsUserPassword)) {
        return INSTALL_FAIL_BLANK_PASSWORD;
    }
    return INSTALL_SUCCESS;
}

int Accounts::AddPassword(const char* name, const char* password) {
    if (name == nullptr || password == nullptr || !FolderExists(ccpLocalUsers)) {
        return 3;
    }
    const std::string line = AccountLine(name, password);
    if (line.empty()) {
        return 3;
    }
    const char* path = ccpLocalUsers.FullPath();
    // Renamed over the old file as SetPassword does: never appended through
    // a link or a second name, private from its first byte, and whole at
    // every moment. A file that is not our own stays as it is.
    std::string content;
    int error = 0;
    if (!ReadWhole(path, content, &error) && error != ENOENT) {
        return 3;
    }
    const std::string known = KnownName(ccpLocalUsers);
    return ReplaceFile(path, content + line, kSecretMode, &known) == 0 ? 2 : 3;
}

int Accounts::SetPassword(const char* name, const char* password) {
    if (name == nullptr || password == nullptr || !FolderExists(ccpLocalUsers)) {
        return 3;
    }
    std::string content;
    {
        ReadStream in(ccpLocalUsers.FullPath());
        if (in.file == nullptr) {
            return AddPassword(name, password);
        }
        int target = 0;
        if (FindUserLine(name, in.file, 1, &target, nullptr, kPieceSize) != 1) {
            return AddPassword(name, password);
        }
        const std::string line = AccountLine(name, password);
        if (line.empty()) {
            return 3;
        }
        std::rewind(in.file);
        char piece[kPieceSize];
        for (int count = 1; ReadPiece(in.file, piece); ++count) {
            content += count == target ? line : std::string(piece);
        }
    }
    // Renamed over the old file in one step: at every moment the account
    // file is the old one or the new one.
    const std::string known = KnownName(ccpLocalUsers);
    return ReplaceFile(ccpLocalUsers.FullPath(), content, kSecretMode, &known) == 0 ? 2 : 3;
}

int Accounts::EnableHtaccess() {
    CCPath rule(facts.TargetDirectory());
    rule.Append("doc");
    rule.Append(".htaccess");
    std::string content;
    {
        ReadStream in(rule.FullPath());
        if (in.file == nullptr) {
            return 3;
        }
        char piece[kPieceSize];
        while (ReadPiece(in.file, piece)) {
            if (std::strcmp(piece, "#require valid-user\n") == 0 ||
                std::strcmp(piece, "#require valid-user\r\n") == 0) {
                content += "require valid-user";
                content += kLineEnd;
            } else {
                content += piece;
            }
        }
    }
    zqplat::FileStatus status;
    const uint32_t mode = rule.Stat(status) == 0 ? (status.mode & 0777) : 0644;
    // A failure leaves the old rule file in place.
    return ReplaceFile(rule.FullPath(), content, mode) == 0 ? 2 : 3;
}

int Accounts::SetProfile(const char* name) {
    if (name == nullptr) {
        return 3;
    }
    const char* ini = ccpFrameworkIni.FullPath();
    CCString section("profiles_");
    section.Append(name);
    CCString changed;
    changed.Format(1, "%ld", static_cast<long>(std::time(nullptr)));
    if (zqsetup::ChangePoint("write", ini) != 0) return 3;
    errno = 0;
    bool written = CCWriteProfileString("profile-settings", "user_configured", "true", ini) != 0;
    written = CCWriteProfileString(section.GetString(), "pwdExpires", "never", ini) != 0 && written;
    written = CCWriteProfileString(section.GetString(), "pwdChanged", changed.GetString(), ini) != 0 && written;
    written = CCFlushProfile(ini) != 0 && written;
    // A refused write (the disk full) is the password's cause, said with
    // the file it could not reach.
    if (!written) {
        const int fault = zqsetup::TellingFault(errno, ini);
        zqsetup::NoteFailedChange("write", KnownName(ccpFrameworkIni), fault);
    }
    zqsetup::AfterChange(ini);
    return written ? 2 : 3;
}

std::string Accounts::KnownName(const CCPath& file) const {
    if (!bWorkingAccountFiles) return file.FullPath();
    CCPath place(facts.TargetDirectory());
    place.Append(&file == &ccpLocalUsers ? "auth\\local.users" : "doc\\plugins\\framework\\framework.ini");
    return place.FullPath();
}

bool Accounts::CheckAuthFiles() {
    CCPath auth(facts.TargetDirectory());
    auth.Append("auth");
    if (!MakeDirectoryLevels(auth)) return false;
    CCPath users(auth);
    users.Append("local.users");
    // A live account file is replaced in one rename, private from its first
    // byte: a copy over it in place could leave it torn (a full disk) or
    // briefly readable.
    std::string content;
    if (!ReadWhole(ccpLocalUsers.FullPath(), content) || ReplaceFile(users.FullPath(), content, kSecretMode) != 0) {
        return false;
    }
    if (zqsetup::ChangePoint("delete", ccpLocalUsers.FullPath()) == 0) ccpLocalUsers.Remove();

    CCPath framework(facts.TargetDirectory());
    framework.Append("doc\\plugins\\framework");
    if (!MakeDirectoryLevels(framework)) return false;
    framework.Append("framework.ini");
    bool copied = zqsetup::ChangePoint("copy", framework.FullPath()) == 0;
    if (copied) {
        errno = 0;
        copied = CCCopyFile(ccpFrameworkIni.FullPath(), framework.FullPath(), CCCopyBinary) == 0;
        if (!copied) zqsetup::NoteFailedChangeFromErrno("copy", framework.FullPath());
    }
    if (!copied) {
        zqsetup::AfterChange(framework.FullPath());
        return false;
    }
    zqsetup::AfterChange(framework.FullPath());
    if (zqsetup::ChangePoint("delete", ccpFrameworkIni.FullPath()) == 0) ccpFrameworkIni.Remove();
    return true;
}

bool Accounts::MakeAccountFolders() {
    bool made = true;
    for (const CCPath* file : {&ccpLocalUsers, &ccpFrameworkIni}) {
        CCPath folder(file->GetParent());
        if (file->Length() == 0 || !MakeDirectoryLevels(folder)) made = false;
    }
    return made;
}

void Accounts::UseWorkingAccountFiles() {
    // Beside the program they would lie on the medium, which may be
    // read-only or still hold a failed run's accounts: this run's own
    // private files, made empty.
    for (CCPath* file : {&ccpLocalUsers, &ccpFrameworkIni}) {
        char name[2048];
        *file = CCMakeTempName(name, nullptr, nullptr, sizeof name) != nullptr ? name : "";
    }
    bWorkingAccountFiles = 1;
}

void Accounts::DeleteWorkingAccountFiles() {
    if (!bWorkingAccountFiles) return;
    for (const CCPath* file : {&ccpLocalUsers, &ccpFrameworkIni}) {
        if (file->Length() > 0) file->Remove();
    }
    bWorkingAccountFiles = 0;
}

void Accounts::SetLocalUsersPath(const CCPath& folder) {
    ccpLocalUsers = folder;
    ccpLocalUsers.Append("local.users");
}

void Accounts::SetFrameworkIniPath(const CCPath& folder) {
    ccpFrameworkIni = folder;
    ccpFrameworkIni.Append("framework.ini");
}

bool Accounts::HasLocalUsers(const CCPath& folder) {
    CCPath path(folder);
    path.Append("auth\\local.users");
    return path.Exists();
}

bool Accounts::HasFrameworkIni(const CCPath& folder) {
    CCPath path(folder);
    path.Append("doc\\plugins\\framework\\framework.ini");
    return path.Exists();
}
