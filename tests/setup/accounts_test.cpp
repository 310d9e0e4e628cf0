// The web-access accounts: the password hash against two outside
// implementations (openssl passwd -apr1, htpasswd -v), the account file,
// the framework's profile settings, the access rule and the move of the
// working files into the target directory.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/cryptorandom.h"
#include "setup/passwordhash.h"
#include "tests/setup/runobject.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;
using setuptest::RunTest;

// The whole standard output of a command run by the shell (test side only).
std::string Output(const std::string& command, int* status = nullptr) {
    // Stays empty when the shell cannot be started. Otherwise the status receives the value of
    // pclose, which is 0 only if the command exited with 0.
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    std::array<char, 256> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = rc;
    return text;
}

// Inside single quotes the shell treats everything literally except the quote itself, so that one
// is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

uint32_t ModeOf(const std::string& hostPath) {
    struct stat st;
    // A missing file gives 0xFFFF, which no real mode can equal, since the mask leaves at most
    // 0777.
    return ::stat(hostPath.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

TEST(PasswordHashTest, Apr1CryptMatchesOpenssl) {
    struct Row {
        const char* name;
        const char* password;
        const char* salt;
    };
    const Row rows[] = {
        {"empty password", "", "abcdefgh"},
        {"plain", "secret", "k6sQuZmU"},
        {"longer than one MD5 block", "a password that is longer than sixteen bytes", "./09AZaz"},
        {"short salt", "x", "ab"},
        {"salt cut at eight", "x", "abcdefghijkl"},
        {"dollar inside the salt", "x", "a$b"},
        {"eight-bit password", "p\xc3\xa4sswort", "Zz9.Zz9."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCString hash;
        Apr1Crypt(row.password, row.salt, hash);
        // openssl gets only the first eight characters, so for "abcdefghijkl" it hashes with
        // "abcdefgh" and Apr1Crypt has to make the same cut by itself.
        std::string expected = Output("openssl passwd -apr1 -salt " + Quoted(std::string(row.salt).substr(0, 8)) +
                                      " " + Quoted(row.password));
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();
        EXPECT_EQ(std::string(hash.GetString()), expected);
    }
}

TEST(PasswordHashTest, ToBase64CharsTakesSixBitsPerCharacterLowestFirst) {
    char out[5] = "####";
    // The four groups are 0, 1, 63 and 12, counted from the low bits. In the alphabet, which runs
    // from '.' and '/' through digits and capitals to small letters, they select '.', '/', 'z' and
    // 'A'.
    ToBase64Chars(out, 0u | (1u << 6) | (63u << 12) | (12u << 18), 4);
    EXPECT_STREQ(out, "./zA");
    char one[3] = "##";
    // Asked for one character, the function writes exactly one: the second '#' survives, the
    // higher bits are dropped and no terminator is added.
    ToBase64Chars(one, 0xFFFFFFFFu, 1);
    EXPECT_STREQ(one, "z#");
}

TEST(PasswordHashTest, EveryHashHasItsOwnSaltFromTheAlphabet) {
    // The set drops duplicates, so eight entries at the end mean that the same password got eight
    // different salts.
    std::set<std::string> hashes;
    for (int i = 0; i < 8; ++i) {
        CCString hash;
        HashPassword("same", hash);
        const std::string text = hash.GetString();
        // The parts are "$apr1$" with 6 characters, the salt with 8, a '$', and 22 characters for
        // the 128-bit digest at six bits each.
        ASSERT_EQ(text.size(), 6u + 8 + 1 + 22);
        EXPECT_EQ(text.substr(0, 6), "$apr1$");
        EXPECT_EQ(text.find_first_not_of(kApr1Alphabet, 6), 14u);  // the '$' after the salt
        CCString again;
        // Hashing again with the salt cut out of the text must give the same text, which is what
        // lets a password be verified later.
        Apr1Crypt("same", text.substr(6, 8).c_str(), again);
        EXPECT_EQ(text, again.GetString());
        hashes.insert(text);
    }
    EXPECT_EQ(hashes.size(), 8u);
}

class AccountsTest : public RunTest {
protected:
    // Of the folders named here only odx/auth is made, and none of the files exist yet. The run is
    // given drive paths, while the tests look at the same files through OnC.
    void SetUp() override {
        RunTest::SetUp();
        MakeDirsOnC("odx/auth");
        run().ccpLocalUsers = "C:\\odx\\auth\\local.users";
        run().ccpFrameworkIni = "C:\\odx\\framework.ini";
        run().ccpTargetDirectory = "C:\\target";
    }
    std::string Users() { return zqtest::ReadHostFile(OnC("odx/auth/local.users")); }
    // htpasswd's own check of an account in the account file.
    bool HtpasswdAccepts(const std::string& name, const std::string& password) {
        // With -v htpasswd only verifies and leaves the file alone; -b takes the password from the
        // command line. Exit status 0 means that the password matches.
        int status = 0;
        Output("htpasswd -vb " + Quoted(OnC("odx/auth/local.users")) + " " + Quoted(name) + " " +
                   Quoted(password) + " 2>/dev/null",
               &status);
        return status == 0;
    }
    // Uses a given salt instead of a random one, so a test knows the line's exact bytes. The last
    // argument chooses between CR LF and a bare LF.
    std::string Line(const char* name, const char* password, const char* salt, const char* end = "\r\n") {
        CCString hash;
        Apr1Crypt(password, salt, hash);
        return std::string(name) + ":" + hash.GetString() + end;
    }
};

TEST_F(AccountsTest, AddPasswordAppendsACrLfLineThatHtpasswdAcceptsInAPrivateNewFile) {
    // In the account calls 2 means success and 3 failure. Names are kept exactly as given, so
    // "Admin" and "admin" get a line each.
    EXPECT_EQ(run().AddPassword("Admin", "s3cret"), 2);
    EXPECT_EQ(run().AddPassword("admin", "s3cret"), 2);
    const std::string users = Users();
    EXPECT_EQ(users.compare(0, 12, "Admin:$apr1$"), 0) << users;
    EXPECT_NE(users.find("\r\nadmin:$apr1$"), std::string::npos);
    EXPECT_EQ(users.substr(users.size() - 2), "\r\n");
    EXPECT_EQ(ModeOf(OnC("odx/auth/local.users")), 0600u);
    EXPECT_TRUE(HtpasswdAccepts("Admin", "s3cret"));
    EXPECT_TRUE(HtpasswdAccepts("admin", "s3cret"));
    EXPECT_FALSE(HtpasswdAccepts("Admin", "wrong"));
}

TEST_F(AccountsTest, AddPasswordFailsWithoutTheAccountFolder) {
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    EXPECT_EQ(run().AddPassword("Admin", "x"), 3);
    // The call must not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(OnC("nowhere")));
    EXPECT_EQ(run().AddPassword(nullptr, "x"), 3);
}

// An account file that is a link or a second name of another file: that
// file is never read into the account file nor written, and the account
// call fails.
TEST_F(AccountsTest, AnAccountFileThatIsALinkIsNeverReadOrWritten) {
    const std::string victim = OnC("victim.txt");
    const std::string users = OnC("odx/auth/local.users");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        PutOnC("victim.txt", "the user's secret\n");
        // Removes only the name left by the previous round; the file behind the link stays.
        fs::remove(users);
        ASSERT_EQ(0, hard ? ::link(victim.c_str(), users.c_str()) : ::symlink(victim.c_str(), users.c_str()));
        EXPECT_EQ(run().AddPassword("Admin", "pw"), 3);
        EXPECT_EQ(run().SetPassword("Admin", "pw"), 3);
        EXPECT_EQ(zqtest::ReadHostFile(victim), "the user's secret\n");
        // For the hard link the name must still be there as a plain file. For the symbolic link
        // the right side is false while the link remains, and would turn true if a regular file
        // had taken its place.
        EXPECT_EQ(hard, fs::exists(users) && !fs::is_symlink(users));
    }
}

TEST_F(AccountsTest, NoAccountLineIsWrittenWithoutARandomSalt) {
    PutOnC("odx/auth/local.users", "User:$apr1$x\r\n");
    // Makes the random source fail with an error code. A hash with a predictable salt must not be
    // the fallback.
    zqplat::detail::SetCryptoRandomHookForTests([](void*, size_t) { return EIO; });
    // Starts non-empty, so the empty result shows that HashPassword clears its output on failure
    // and leaves no old hash behind.
    CCString hash("unchanged");
    HashPassword("pw", hash);
    EXPECT_STREQ(hash.GetString(), "");
    EXPECT_EQ(run().AddPassword("Admin", "pw"), 3);
    EXPECT_EQ(run().SetPassword("User", "pw"), 3);
    // The hook is global to the process, so it is removed here before later tests need random
    // bytes.
    zqplat::detail::SetCryptoRandomHookForTests(nullptr);
    EXPECT_EQ(Users(), "User:$apr1$x\r\n");
}

TEST_F(AccountsTest, SetPasswordReplacesOnlyTheExactNamesLineThroughAPrivateReplacement) {
    // This line differs from the target only in the case of its name. Together with the comment
    // line it must survive byte for byte, each with its own line ending.
    const std::string first = Line("Admin", "", "aaaaaaaa");
    const std::string other = "# comment\n";
    const std::string third = Line("admin", "", "bbbbbbbb", "\n");
    PutOnC("odx/auth/local.users", first + other + third);
    ::chmod(OnC("odx/auth/local.users").c_str(), 0644);
    EXPECT_EQ(run().SetPassword("admin", "new one"), 2);
    const std::string users = Users();
    EXPECT_EQ(users.substr(0, first.size() + other.size()), first + other);
    // The salt of the first line must not turn up again further down, so "Admin" was not written a
    // second time.
    EXPECT_EQ(users.find("aaaaaaaa", first.size()), std::string::npos);
    EXPECT_TRUE(HtpasswdAccepts("admin", "new one"));
    // The file had 0644 before. The replacement is private from its own creation and does not take
    // over the wider mode.
    EXPECT_EQ(ModeOf(OnC("odx/auth/local.users")), 0600u);
    // Nothing is left beside it.
    std::set<std::string> names;
    // A temporary file left by the replacement would show up as a second name here.
    for (const auto& entry : fs::directory_iterator(OnC("odx/auth"))) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"local.users"});
}

TEST_F(AccountsTest, SetPasswordAppendsForAnAccountWithoutALineAndCreatesAMissingFile) {
    // There is no account file yet, so this call creates it; the one for "Admin" then has to
    // append and keep this line.
    EXPECT_EQ(run().SetPassword("User", "u"), 2);
    EXPECT_TRUE(HtpasswdAccepts("User", "u"));
    EXPECT_EQ(run().SetPassword("Admin", "a"), 2);
    EXPECT_TRUE(HtpasswdAccepts("Admin", "a"));
    EXPECT_TRUE(HtpasswdAccepts("User", "u"));
    EXPECT_EQ(run().SetPassword("Admin", nullptr), 3);
}

TEST_F(AccountsTest, ExistenceAndBlanknessLookAtTheFirstLineIgnoringCase) {
    struct Row {
        const char* name;
        std::string file;
        bool adminExists;
        bool adminBlank;
        bool userExists;
        bool userBlank;
    };
    // The first line whose name matches without regard to case decides alone: "admin" with a
    // password followed by a blank "Admin" counts as existing and not blank. The blank lines use
    // different salts, so blankness cannot be found by comparing with one fixed hash.
    const Row rows[] = {
        {"no file", "", false, false, false, false},
        {"blank admin, CR LF", Line("Admin", "", "salt1234"), true, true, false, false},
        {"blank admin, LF", Line("Admin", "", "salt1234", "\n"), true, true, false, false},
        {"admin with a password", Line("Admin", "pw", "salt1234"), true, false, false, false},
        {"lower-case line first decides",
         Line("admin", "pw", "salt1234") + Line("Admin", "", "salt1234"), true, false, false, false},
        {"blank user only", Line("User", "", "zzzzzzzz"), false, false, true, true},
        {"name without the hash mark is no account", "Admin:plain\r\n", false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty text in a row stands for no file at all, so the file of the row before has to
        // go.
        fs::remove(OnC("odx/auth/local.users"));
        if (!row.file.empty()) PutOnC("odx/auth/local.users", row.file);
        // The accounts are read after the row's file is in place, and the four answers below are
        // taken from that state.
        run().ReadAccounts();
        EXPECT_EQ(run().AdminExists(), row.adminExists);
        EXPECT_EQ(run().AdminPasswordBlank(), row.adminBlank);
        EXPECT_EQ(run().UserAccountExists(), row.userExists);
        EXPECT_EQ(run().UserPasswordBlank(), row.userBlank);
    }
}

TEST_F(AccountsTest, HashPasswordOfTheEmptyPasswordCountsAsBlank) {
    EXPECT_EQ(run().AddPassword("Admin", ""), 2);
    // The salt is random here, so the empty password can only be recognised by hashing it again
    // with the salt stored in the line.
    EXPECT_TRUE(run().IsPasswordBlank("Admin"));
    EXPECT_TRUE(run().IsPasswordBlank("ADMIN"));
}

TEST_F(AccountsTest, FindUserLineCountsPiecesOf255Characters) {
    // The 301 characters are read as pieces of 255 and 46, so the account line that follows is
    // counted as number 3 although it is the second line of the file.
    const std::string longLine = std::string(300, 'x') + "\n";  // two pieces
    PutOnC("odx/auth/local.users", longLine + "Admin:$apr1$abc\n");
    FILE* file = CCOpenFile("C:\\odx\\auth\\local.users", "r");
    ASSERT_NE(file, nullptr);
    int line = 0;
    char buffer[256];
    // A buffer size of 255 is refused with 4; the function wants room for 255 characters and the
    // terminator.
    EXPECT_EQ(run().FindUserLine("Admin", file, 1, &line, buffer, 255), 4);
    // The third argument asks for an exact match of case, so "admin" does not find "Admin" and the
    // result is 0.
    EXPECT_EQ(run().FindUserLine("admin", file, 1, &line, buffer, 256), 0);
    // The search above ran to the end of the file, so the next one needs the file back at its
    // start.
    std::rewind(file);
    EXPECT_EQ(run().FindUserLine("admin", file, 0, &line, buffer, 256), 1);
    EXPECT_EQ(line, 3);
    // The line is handed back with its newline still attached.
    EXPECT_STREQ(buffer, "Admin:$apr1$abc\n");
    std::fclose(file);
}

TEST_F(AccountsTest, GetPasswordsAnswersFromTheCommandLine) {
    struct Row {
        const char* name;
        std::vector<std::string> words;
        std::string file;
        InstallResult result;
        std::string admin;
        const char* logged;
    };
    const std::string setAdmin = Line("Admin", "old", "salt1234");
    const std::string blankUser = Line("User", "", "salt1234");
    // An account is asked about only while its password is missing or blank. With an admin
    // password set, "-admin a" is therefore not taken and the admin text stays empty, while the
    // blank user still fails the run without -user.
    const Row rows[] = {
        {"no account, no option", {"-s"}, "", INSTALL_FAIL_BLANK_PASSWORD, "",
         "Failure: Admin password cannot be blank unless authorized with the command line parameter '-blank'.\r\n"},
        {"no account, -admin", {"-s", "-admin", "Pa55"}, "", INSTALL_SUCCESS, "Pa55", "Saving Admin password.\r\n"},
        {"no account, -blank", {"-s", "-blank"}, "", INSTALL_SUCCESS, "", ""},
        {"admin set: no admin password asked", {"-s"}, setAdmin, INSTALL_SUCCESS, "", ""},
        {"blank user without -user", {"-s", "-admin", "a"}, setAdmin + blankUser, INSTALL_FAIL_BLANK_PASSWORD, "",
         "Failure: User password cannot be blank unless authorized with the command line parameter '-blank'.\r\n"},
        {"blank user with -user", {"-s", "-user", "u"}, setAdmin + blankUser, INSTALL_SUCCESS, "",
         "Saving User password.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(OnC("odx/auth/local.users"));
        if (!row.file.empty()) PutOnC("odx/auth/local.users", row.file);
        Run(row.words);
        // Given after Run, so that the accounts are read from this row's file whatever Run has
        // done to the path.
        run().ccpLocalUsers = "C:\\odx\\auth\\local.users";
        // The log grows over the rows, so only the text added from here on is compared.
        const size_t logBefore = LogText().size();
        run().ReadAccounts();
        EXPECT_EQ(run().GetPasswords(), row.result);
        EXPECT_EQ(std::string(run().ccsAdminPassword.GetString()), row.admin);
        const std::string logged = LogText().substr(logBefore);
        EXPECT_EQ(logged, row.logged);
        // The log may say that a password is saved but must never contain it; the second row is
        // the one that passes "Pa55".
        EXPECT_EQ(logged.find("Pa55"), std::string::npos);
    }
}

TEST_F(AccountsTest, EnableHtaccessSwitchesTheRuleOnAndKeepsEverythingElse) {
    // Only a line that is exactly "#require valid-user" is switched on. The variant with a space
    // stays a comment and keeps its bare LF, while the last line is rewritten and so ends in CR
    // LF.
    PutOnC("target/doc/.htaccess", "AuthType Basic\r\n#require valid-user\r\n# require valid-user\n#require valid-user\n");
    ::chmod(OnC("target/doc/.htaccess").c_str(), 0640);
    EXPECT_EQ(run().EnableHtaccess(), 2);
    EXPECT_EQ(zqtest::ReadHostFile(OnC("target/doc/.htaccess")),
              "AuthType Basic\r\nrequire valid-user\r\n# require valid-user\nrequire valid-user\r\n");
    // Unlike the account file, which is made private, the rule file keeps the mode it had.
    EXPECT_EQ(ModeOf(OnC("target/doc/.htaccess")), 0640u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(OnC("target/doc"))) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{".htaccess"});
}

TEST_F(AccountsTest, EnableHtaccessWithoutARuleFileFailsAndMakesNone) {
    // The folder exists, so the failure comes from the missing file alone.
    MakeDirsOnC("target/doc");
    EXPECT_EQ(run().EnableHtaccess(), 3);
    EXPECT_TRUE(fs::is_empty(OnC("target/doc")));
}

TEST_F(AccountsTest, SetProfileRecordsTheAccountInTheFrameworkSettings) {
    // The recorded change time is in seconds and must lie between this moment and the end of the
    // test.
    const time_t before = std::time(nullptr);
    EXPECT_EQ(run().SetProfile("admin"), 2);
    EXPECT_EQ(run().SetProfile(nullptr), 3);
    const char* ini = "C:\\odx\\framework.ini";
    CCString value;
    CCGetProfileString("profile-settings", "user_configured", "", &value, ini);
    EXPECT_STREQ(value.GetString(), "true");
    // The section name is "profiles_" followed by the account name.
    CCGetProfileString("profiles_admin", "pwdExpires", "", &value, ini);
    EXPECT_STREQ(value.GetString(), "never");
    CCGetProfileString("profiles_admin", "pwdChanged", "", &value, ini);
    const long changed = std::atol(value.GetString());
    EXPECT_GE(changed, static_cast<long>(before));
    EXPECT_LE(changed, static_cast<long>(std::time(nullptr)));
}

TEST_F(AccountsTest, CheckAuthFilesMovesBothWorkingFilesIntoTheTarget) {
    ASSERT_EQ(run().AddPassword("Admin", "pw"), 2);
    ASSERT_EQ(run().SetProfile("admin"), 2);
    // Both contents are kept now, because the move takes the working files away.
    const std::string users = Users();
    const std::string framework = zqtest::ReadHostFile(OnC("odx/framework.ini"));
    EXPECT_TRUE(run().CheckAuthFiles());
    EXPECT_EQ(zqtest::ReadHostFile(OnC("target/auth/local.users")), users);
    EXPECT_EQ(ModeOf(OnC("target/auth/local.users")), 0600u);
    // This test makes no folder beneath the target, so CheckAuthFiles has to create what the two
    // destinations need.
    EXPECT_EQ(zqtest::ReadHostFile(OnC("target/doc/plugins/framework/framework.ini")), framework);
    EXPECT_FALSE(fs::exists(OnC("odx/auth/local.users")));
    EXPECT_FALSE(fs::exists(OnC("odx/framework.ini")));
}

// The live account file is replaced by a rename, never written in place: a
// second name of the old file (a reader holding it) keeps the old accounts
// whole, and the new file is private.
TEST_F(AccountsTest, CheckAuthFilesReplacesTheLiveAccountFileWhole) {
    PutOnC("target/auth/local.users", "Old:$apr1$old\r\n");
    ::chmod(OnC("target/auth/local.users").c_str(), 0644);
    // A second name for the same file: writing in place would change what is read through it,
    // while a rename only points the first name at a new file.
    ASSERT_EQ(::link(OnC("target/auth/local.users").c_str(), OnC("target/old-users").c_str()), 0);
    ASSERT_EQ(run().AddPassword("Admin", "pw"), 2);
    ASSERT_EQ(run().SetProfile("admin"), 2);
    const std::string users = Users();
    EXPECT_TRUE(run().CheckAuthFiles());
    EXPECT_EQ(zqtest::ReadHostFile(OnC("target/auth/local.users")), users);
    EXPECT_EQ(ModeOf(OnC("target/auth/local.users")), 0600u);
    EXPECT_EQ(zqtest::ReadHostFile(OnC("target/old-users")), "Old:$apr1$old\r\n");
}

TEST_F(AccountsTest, CheckAuthFilesStopsAtTheFirstFailureAndKeepsWhatItCouldNotMove) {
    ASSERT_EQ(run().AddPassword("Admin", "pw"), 2);
    // A plain file with the folder's name keeps the folder from being made, so the first move
    // fails and the working file must remain for another try.
    PutOnC("target/auth", "a file where the folder belongs");
    EXPECT_FALSE(run().CheckAuthFiles());
    EXPECT_TRUE(fs::exists(OnC("odx/auth/local.users")));

    fs::remove(OnC("target/auth"));
    // Now the accounts can move and the second step is the one that fails. The call returns false,
    // yet the first move is not undone.
    PutOnC("target/doc/plugins", "a file where the folder belongs");
    EXPECT_FALSE(run().CheckAuthFiles());  // no framework.ini either
    EXPECT_TRUE(fs::exists(OnC("target/auth/local.users")));
}

TEST_F(AccountsTest, AccountFilePlacesOfAFolder) {
    // An empty file is enough, so HasLocalUsers looks at existence and not at content.
    PutOnC("prev/auth/local.users", "");
    EXPECT_TRUE(run().HasLocalUsers(CCPath("C:\\prev")));
    EXPECT_FALSE(run().HasFrameworkIni(CCPath("C:\\prev")));
    // One folder is given with a trailing backslash and the other, below, without; both must join
    // to a path with a single separator.
    run().SetLocalUsersPath(CCPath("C:\\prev\\auth\\"));
    EXPECT_STREQ(run().ccpLocalUsers.FullPath(), "C:\\prev\\auth\\local.users");
    run().SetFrameworkIniPath(CCPath("C:\\prev\\doc"));
    EXPECT_STREQ(run().ccpFrameworkIni.FullPath(), "C:\\prev\\doc\\framework.ini");
}

}  // namespace
