/*
 * Runs the registry calls against a hive kept as a text file, registry/hklm.hive, below the system
 * root that the fixture's base supplies. Tests build keys through Create and SetText, and check
 * them through Read, which opens the key again by path instead of trusting the handle that wrote
 * it. WriteHive and Hive go round the API to replace or inspect the file itself. Handles are
 * closed by the tests, since the fixture keeps none. The later tests cover rights, the lock file
 * beside the hive, changes made by another process and concurrent updates.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Lends out the view's own storage: nothing is copied and no NUL is added, so the text must
// outlive the call and its length has to be passed separately.
const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The helpers hold no state between calls. A key returned by Create belongs to the test, which has
// to close it.
class RegistryTest : public zqtest::SystemRootTest {
protected:
    // Opens or creates a key below HKLM with all access; fails the test when it cannot.
    HKEY Create(const char* path) {
        // Starts as null so that a failed call gives the test a null handle and not an
        // indeterminate one.
        HKEY key = nullptr;
        // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
        // returning HKEY cannot do.
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        return key;
    }

    // Stores exactly data.size() bytes, so a terminator reaches the hive only if the caller counts
    // it in. That is why callers write std::string("default\0", 8): without the length, the string
    // would stop at the first NUL.
    void SetText(HKEY key, const char* name, uint32_t type, std::string_view data) {
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, Bytes(data), static_cast<uint32_t>(data.size())), ERROR_SUCCESS)
            << name;
    }

    // The value's bytes as a read hands them back ("" with rc on failure).
    std::string Read(const char* keyPath, const char* name, uint32_t* type = nullptr, int32_t* rc = nullptr) {
        HKEY key = nullptr;
        int32_t result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
        std::string data;
        if (result == ERROR_SUCCESS) {
            uint32_t size = 0;
            // Asks for the size alone by passing no buffer. The answer has to include any
            // terminators a read adds; otherwise the second query would find its buffer too small.
            result = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
            if (result == ERROR_SUCCESS) {
                data.resize(size);
                result = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<uint8_t*>(data.data()), &size);
                // Trims to the size the second query reported, so the result's length is itself
                // evidence and comparisons cover embedded and trailing NULs.
                data.resize(size);
            }
            RegCloseKey(key);
        }
        // Lets a caller tell a failed read from an empty value, as both return "".
        if (rc != nullptr) *rc = result;
        return result == ERROR_SUCCESS ? data : std::string();
    }

    std::vector<std::string> SubkeyNames(HKEY key) {
        std::vector<std::string> names;
        // Has no upper bound: the first call that does not succeed ends the walk, and any code
        // other than ERROR_NO_MORE_ITEMS is recorded as a failure.
        for (uint32_t i = 0;; ++i) {
            char name[260];
            // The size is read as the buffer's capacity and overwritten with the name's length, so
            // it must be reset for every index.
            uint32_t size = sizeof name;
            int32_t rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            // The length handed back leaves out the terminating NUL.
            EXPECT_EQ(size, std::strlen(name));
            names.emplace_back(name);
        }
        return names;
    }

    // Puts a hive in place as another process would.
    void WriteHive(std::string_view text) {
        // A failing ASSERT returns from this helper only; the test body carries on without the new
        // hive.
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        WriteHostFile("registry/hklm.hive", text);
    }

    std::string Hive() const { return zqtest::ReadHostFile(HostPath("registry/hklm.hive")); }
};

TEST_F(RegistryTest, FreshMachineIsSeeded) {
    uint32_t type = 0;
    // The length 17 is the 16 characters of the path plus the NUL that a REG_SZ read includes.
    EXPECT_EQ(Read("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", &type),
              std::string("C:\\Program Files\0", 17));
    EXPECT_EQ(type, REG_SZ);
    const std::string programs = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs";
    EXPECT_EQ(Read("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common Programs"),
              programs + '\0');
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/Documents and Settings/All Users/Start Menu/Programs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    HKEY sessionManager = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_QUERY_VALUE, &sessionManager),
              ERROR_SUCCESS);
    RegCloseKey(sessionManager);
    // The %SystemRoot% reference comes back unexpanded; expanding it is left to whoever reads a
    // REG_EXPAND_SZ value. 17 characters and the NUL make 18.
    EXPECT_EQ(Read("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "TMP", &type),
              std::string("%SystemRoot%\\Temp\0", 18));
    EXPECT_EQ(type, REG_EXPAND_SZ);
}

// The hive file read back by an independent reader of its format.
TEST_F(RegistryTest, HiveFileHoldsExactlyWhatWasWritten) {
    HKEY key = Create("SOFTWARE\\Zaquent\\ZQ Ondara");
    SetText(key, "version", REG_SZ, std::string("7.6.2778\0", 9));
    // Quotes and a backslash in the name and CR LF in the data all need escaping in the file: a
    // raw LF would cut the entry in two for a reader that works line by line.
    SetText(key, "Odd \"name\"\\x", REG_EXPAND_SZ, std::string("line\r\nbreak\0", 12));
    // Two strings with an empty one after each: 8 + 2 + 8 + 3 = 21 bytes. A writer that stopped at
    // the first double NUL would lose the second path.
    SetText(key, "list", REG_MULTI_SZ, std::string("\\??\\C:\\a\0\0\\??\\C:\\b\0\0\0", 21));
    // Four different bytes make a wrong byte order visible. The file holds the number as hex
    // digits, and the listing below shows its little-endian bytes, 04030201.
    const uint32_t number = 0x01020304;
    EXPECT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&number), 4), ERROR_SUCCESS);
    // The empty name is the key's default value, which the file writes as @ instead of a quoted
    // name.
    SetText(key, "", REG_SZ, std::string("default\0", 8));
    RegCloseKey(key);

    // Parses the hive without using any of the code under test, so a mistake shared by the writer
    // and reader cannot hide. Latin-1 maps each byte to one character and back, which keeps
    // arbitrary data intact. Only entries of the one key are printed, each as name, type and the
    // data in hex.
    const char* oracle = R"PY(
import sys
text = open(sys.argv[1], 'rb').read().decode('latin-1').split('\n')
assert text[0] == 'ZQREGISTRY 1'
def unq(s):
    assert s[0] == '"'
    out, i = [], 1
    while s[i] != '"':
        if s[i] == '\\':
            e = s[i + 1]
            if e == '0': out.append('\0'); i += 2
            elif e == 'x': out.append(chr(int(s[i + 2:i + 4], 16))); i += 4
            else: out.append(e); i += 2
        else:
            out.append(s[i]); i += 1
    return ''.join(out), s[i + 1:]
key = None
for line in text[1:]:
    if not line: continue
    if line[0] == '[': key = line[1:-1]; continue
    if key != 'SOFTWARE\\Zaquent\\ZQ Ondara': continue
    if line[0] == '@': name, rest = '', line[1:]
    else: name, rest = unq(line)
    typ, data = rest[1:].split(':', 1)
    data = unq(data)[0] if data.startswith('"') else int(data, 16).to_bytes(4, 'little').decode('latin-1')
    print(repr(name), typ, data.encode('latin-1').hex())
)PY";
    WriteHostFile("oracle.py", oracle);
    const std::string listing =
        zqtest::ShellOutput("python3 " + HostPath("oracle.py") + " '" + HostPath("registry/hklm.hive") + "'");
    // Lines appear in file order, which here is the order of the upper-cased names with the
    // default value first. Python's repr doubles the backslash in the odd name, and the C++
    // literal doubles it once more.
    EXPECT_EQ(listing,
              "'' sz 64656661756c7400\n"
              "'list' multi_sz 5c3f3f5c433a5c6100005c3f3f5c433a5c62000000\n"
              "'n' dword 04030201\n"
              "'Odd \"name\"\\\\x' expand_sz 6c696e650d0a627265616b00\n"
              "'version' sz 372e362e3237373800\n");
    // A rename, not an in-place write: nothing else is left in the directory.
    EXPECT_EQ(zqtest::ShellOutput("ls " + HostPath("registry")), "hklm.hive\nhklm.lck\n");
}

TEST_F(RegistryTest, ReadsHiveWrittenByHand) {
    // The C++ literal's \\0 puts a backslash and a zero into the file, the format's own escape for
    // a NUL, and not a NUL byte.
    WriteHive(
                  "ZQREGISTRY 1\n"
                  "[SOFTWARE\\Zaquent\\ZQ Ondara]\n"
                  "\"ProgramFiles\"=sz:\"C:\\\\Ondara\\0\"\n"
                  "\"port\"=dword:00001f40\n"
                  "\"raw\"=type11:\"\\x01\\0\"\n"
                  "[SOFTWARE\\Zaquent\\ZQ Ondara\\6.2]\n");
    uint32_t type = 0;
    // Key and value are asked for in lower case although the file spells them in mixed case.
    EXPECT_EQ(Read("software\\zaquent\\zq ondara", "programfiles", &type), std::string("C:\\Ondara\0", 10));
    EXPECT_EQ(type, REG_SZ);
    // 00001f40 is 8000, returned as the little-endian bytes 40 1f 00 00.
    EXPECT_EQ(Read("SOFTWARE\\Zaquent\\ZQ Ondara", "port", &type), std::string("\x40\x1f\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    // A type without a name of its own is written as its number, and its data comes back as the
    // two raw bytes, with nothing appended.
    EXPECT_EQ(Read("SOFTWARE\\Zaquent\\ZQ Ondara", "raw", &type), std::string("\x01\0", 2));
    EXPECT_EQ(type, 11u);
    HKEY product = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent\\ZQ Ondara", 0, KEY_READ, &product),
              ERROR_SUCCESS);
    // Enumeration gives the last part of the path only, not the full key name.
    EXPECT_EQ(SubkeyNames(product), std::vector<std::string>{"6.2"});
    RegCloseKey(product);
}

TEST_F(RegistryTest, UnreadableHiveIsReportedAndKept) {
    // The value's closing quote is missing when the line ends, so the header is valid but the
    // entry cannot be parsed.
    const char* broken = "ZQREGISTRY 1\n[SOFTWARE]\n\"x\"=sz:\"unterminated\n";
    WriteHive( broken);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BADDB);
    // Neither the open nor the create may reseed or rewrite a hive that cannot be parsed; its text
    // has to survive byte for byte.
    EXPECT_EQ(Hive(), broken);
}

TEST_F(RegistryTest, TextReadsComeBackTerminated) {
    struct Row {
        const char* name;
        uint32_t type;
        std::string stored;
        std::string read;
    };
    // A read completes the stored text to its type's ending: one NUL for sz and expand_sz, two for
    // multi_sz. For example, "a\0b\0" already ends in one NUL and gains one, while "a" gains two.
    // Data that is already complete is left alone, as are dword and binary.
    const Row rows[] = {
        {"sz without NUL", REG_SZ, "abc", std::string("abc\0", 4)},
        {"sz with NUL", REG_SZ, std::string("abc\0", 4), std::string("abc\0", 4)},
        {"empty sz", REG_SZ, "", std::string("\0", 1)},
        {"expand_sz without NUL", REG_EXPAND_SZ, "%TEMP%", std::string("%TEMP%\0", 7)},
        {"multi_sz keeps empty strings", REG_MULTI_SZ, std::string("a\0\0b\0\0\0", 7), std::string("a\0\0b\0\0\0", 7)},
        {"multi_sz without its final NUL", REG_MULTI_SZ, std::string("a\0b\0", 4), std::string("a\0b\0\0", 5)},
        {"multi_sz without any NUL", REG_MULTI_SZ, "a", std::string("a\0\0", 3)},
        {"empty multi_sz", REG_MULTI_SZ, "", std::string("\0\0", 2)},
        {"dword as stored", REG_DWORD, std::string("\1\0\0\0", 4), std::string("\1\0\0\0", 4)},
        {"binary as stored", REG_BINARY, "ab", "ab"},
    };
    HKEY key = Create("SOFTWARE\\Test");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same value, so the type has to be replaced along with the data.
        SetText(key, "v", row.type, row.stored);
        uint32_t type = 0;
        EXPECT_EQ(Read("SOFTWARE\\Test", "v", &type), row.read);
        EXPECT_EQ(type, row.type);

        // One byte short: ERROR_MORE_DATA and the size needed.
        std::string buffer(row.read.size(), 'x');
        // One less than the completed size, not the stored one. For "abc" stored without NUL the
        // buffer offers 3 bytes, enough for what is stored, yet the read needs 4 and must fail.
        uint32_t size = static_cast<uint32_t>(row.read.size() - 1);
        // An expected read of length zero would make the subtraction above wrap around to a huge
        // size, so such a row skips this check.
        if (row.read.size() > 0) {
            EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size),
                      ERROR_MORE_DATA);
            EXPECT_EQ(size, row.read.size());
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorNumbers) {
    HKEY product = Create("SOFTWARE\\Zaquent\\ZQ Ondara");
    SetText(product, "version", REG_SZ, "7.6.2778");
    HKEY readOnly = nullptr;
    // Two handles to the same key with different rights: KEY_READ includes enumerating subkeys,
    // KEY_QUERY_VALUE does not.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    HKEY queryOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent", 0, KEY_QUERY_VALUE, &queryOnly),
              ERROR_SUCCESS);
    // Kept after closing to serve as a stale handle. The opens and creates in the table are all
    // expected to fail, so no new handle should take its place.
    HKEY closed = Create("SOFTWARE\\Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);

    HKEY out = nullptr;
    char name[8];
    uint32_t nameSize = sizeof name;
    uint32_t size = 0;
    // Four bytes cannot hold "ZQ Ondara", which needs nine characters and a NUL.
    char tiny[4];
    uint32_t tinySize = sizeof tiny;
    struct Row {
        const char* name;
        int32_t got;
        int32_t expected;
    };
    // The calls run here, from top to bottom, while the array is initialized; the loop below only
    // compares results. Order matters, as rows share the size variables and the refused deletion
    // needs the subkey still in place.
    const Row rows[] = {
        {"open a missing key", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &out),
         ERROR_FILE_NOT_FOUND},
        {"leading backslash", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
        {"empty name inside", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Zaquent", 0, KEY_READ, &out),
         ERROR_BAD_PATHNAME},
        {"control character", RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\a\nb", 0, nullptr, 0, KEY_ALL_ACCESS,
                                              nullptr, &out, nullptr),
         ERROR_BAD_PATHNAME},
        {"no result pointer", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
         ERROR_INVALID_PARAMETER},
        {"closed handle", RegQueryValueExA(closed, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE},
        {"closed twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
        {"missing value", RegQueryValueExA(product, "nothing", nullptr, nullptr, nullptr, &size),
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", RegDeleteValueA(product, "nothing"), ERROR_FILE_NOT_FOUND},
        {"set through a read handle", RegSetValueExA(readOnly, "x", 0, REG_SZ, Bytes("x"), 1), ERROR_ACCESS_DENIED},
        {"enumerate keys through a query handle",
         RegEnumKeyExA(queryOnly, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED},
        {"enumerate past the end", RegEnumKeyExA(product, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"name buffer too small",
         RegEnumKeyExA(readOnly, 0, tiny, &tinySize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA},
        {"delete a key with subkeys", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent"), ERROR_ACCESS_DENIED},
        {"delete a missing key", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody"), ERROR_FILE_NOT_FOUND},
        {"data without size", RegSetValueExA(product, "x", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.expected);
    }

    // The product key goes once its last subkey is gone; a handle to it then
    // reports the deletion.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent\\ZQ Ondara"), ERROR_SUCCESS);
    // The handle was opened before the deletion and is still open, so the answer differs from
    // ERROR_INVALID_HANDLE, which a closed handle gives.
    EXPECT_EQ(RegQueryValueExA(product, "version", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent"), ERROR_SUCCESS);
    RegCloseKey(product);
    RegCloseKey(readOnly);
    RegCloseKey(queryOnly);
}

TEST_F(RegistryTest, DotsAreNamesAndNeverClimb) {
    // Here ".." is the literal name of a subkey. If it meant the parent, the value set next would
    // land in SOFTWARE, which is what the query further down rules out.
    HKEY dots = Create("SOFTWARE\\Zaquent\\..");
    SetText(dots, "v", REG_SZ, "inside");
    RegCloseKey(dots);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValueExA(software, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(software);
    HKEY zaquent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent", 0, KEY_READ, &zaquent), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(zaquent), std::vector<std::string>{".."});
    RegCloseKey(zaquent);
    // One trailing backslash is accepted and ignored, unlike the leading backslash and the empty
    // name inside a path that ErrorNumbers expects to be refused.
    EXPECT_EQ(Read("SOFTWARE\\Zaquent\\..\\", "v"), std::string("inside\0", 7));
    HKEY out = nullptr;
    // "." does not stand for the key itself: it is looked up as a subkey name, and none has been
    // created.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zaquent\\.", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepTheirSpellingAndEnumerateSorted) {
    // Created out of order and in mixed case, so a sorted listing cannot come from the order of
    // creation.
    for (const char* name : {"b", "A", "_x", "C", "a0"}) {
        RegCloseKey(Create((std::string("SOFTWARE\\Sort\\") + name).c_str()));
    }
    HKEY again = nullptr;
    uint32_t disposition = 0;
    // Every part of the path differs in case from the existing key. The disposition shows that no
    // second key was made, and the listing below still has the first spelling, "b".
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\SORT\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    SetText(again, "Zeta", REG_SZ, "1");
    SetText(again, "alpha", REG_SZ, "2");
    SetText(again, "ZETA", REG_SZ, "3");  // the same value: new data, first spelling
    RegCloseKey(again);

    HKEY sort = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sort", 0, KEY_READ, &sort), ERROR_SUCCESS);
    // Windows compares upper-cased names: '_' sorts after the letters.
    EXPECT_EQ(SubkeyNames(sort), (std::vector<std::string>{"A", "a0", "b", "C", "_x"}));
    RegCloseKey(sort);

    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sort\\b", 0, KEY_READ, &b), ERROR_SUCCESS);
    std::vector<std::string> values;
    for (uint32_t i = 0;; ++i) {
        char name[16];
        uint32_t nameSize = sizeof name;
        uint8_t data[16];
        uint32_t dataSize = sizeof data;
        // Any error ends the loop, so a call that fails too early shows up as a missing entry in
        // the comparison below.
        if (RegEnumValueA(b, i, name, &nameSize, nullptr, nullptr, data, &dataSize) != ERROR_SUCCESS) break;
        // Drops the NUL that the read adds: "3" was stored as one byte and comes back as two.
        values.push_back(std::string(name) + "=" + std::string(reinterpret_cast<char*>(data), dataSize - 1));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"alpha=2", "Zeta=3"}));
    // The subkey count starts at 9 because the expected answer is 0; a call that left it untouched
    // would otherwise pass.
    uint32_t subKeys = 9, valueCount = 0, longestName = 0, longestData = 0;
    EXPECT_EQ(RegQueryInfoKeyA(b, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, &longestName,
                               &longestData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(valueCount, 2u);
    // The length of "alpha", without a NUL.
    EXPECT_EQ(longestName, 5u);
    // One stored character plus the terminator a read adds, so a buffer of this size is enough for
    // any value of the key.
    EXPECT_EQ(longestData, 2u);
    RegCloseKey(b);
}

TEST_F(RegistryTest, WithoutAdministratorRightsNothingChanges) {
    // Must come before the rights are taken away and the snapshot is made: otherwise the first
    // access would still have to seed the hive.
    Read("SOFTWARE", "x");  // seeds the hive
    WriteHostFile("machine.ini", "[Machine]\nAdministrator=0\n");
    const std::string before = Hive();

    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQTestKey", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // The key exists and could be read; it is the write access asked for that is refused.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_SZ, Bytes("x"), 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
              ERROR_ACCESS_DENIED);
    // The callback asks for a store whatever it is given, so only the rights check can stop the
    // change.
    EXPECT_EQ(zqplat::UpdateRegistryValue("SOFTWARE", "x",
                                          [](bool, uint32_t&, std::string&) { return zqplat::ValueChange::Store; }),
              ERROR_ACCESS_DENIED);
    // Reading stays allowed.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Read("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
              std::string("C:\\Program Files\0", 17));
    EXPECT_EQ(Hive(), before);
}

// The hive's lock held by another process: a call waits the lock wait at
// most, then fails with ERROR_SHARING_VIOLATION having changed nothing;
// once the lock is free the same call succeeds.
TEST_F(RegistryTest, AHeldLockIsWaitedForABoundedTime) {
    // Makes sure the lock file exists, since the open below does not create it.
    HKEY key = Create("SOFTWARE\\Held");
    RegCloseKey(key);
    const std::string before = Hive();
    // With no wait at all the blocked call fails at once, which keeps the test quick.
    zqplat::SetRegistryLockWait(0);
    {
        // A flock lock belongs to the open file description and not to the process, so this
        // separate open conflicts with the registry's own just as another process would.
        const int holder = ::open(HostPath("registry/hklm.lck").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
        HKEY blocked = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Held\\Sub", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &blocked, nullptr),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(zqplat::ProbeRegistryLock(), zqplat::kSharingViolation);
        ::close(holder);
    }
    EXPECT_EQ(Hive(), before);
    // Closing the holder's only descriptor released its lock.
    EXPECT_EQ(zqplat::ProbeRegistryLock(), 0);
    // Puts the default wait back, since the zero wait was set through a free function and not on
    // the fixture.
    zqplat::SetRegistryLockWait(zqplat::kRegistryLockWaitMs);
    RegCloseKey(Create("SOFTWARE\\Held\\Sub"));
}

// A second name of another file at the lock's name: refused, never taken
// or written.
TEST_F(RegistryTest, ALockThatIsAHardLinkIsRefused) {
    // The key really exists, so the failure to open it below cannot be a plain missing key.
    RegCloseKey(Create("SOFTWARE\\First"));
    WriteHostFile("victim.txt", "the user's");
    // link() refuses a name that is already taken, so the real lock file has to go first.
    ASSERT_EQ(0, ::unlink(HostPath("registry/hklm.lck").c_str()));
    ASSERT_EQ(0, ::link(HostPath("victim.txt").c_str(), HostPath("registry/hklm.lck").c_str()));
    HKEY key = nullptr;
    // Reading needs the lock as well, so even a KEY_READ open is refused.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\First", 0, KEY_READ, &key), ERROR_CANTOPEN);
    EXPECT_EQ(zqplat::ProbeRegistryLock(), EMLINK);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("victim.txt")), "the user's");
}

TEST_F(RegistryTest, ChangesMadeElsewhereAreSeenThroughOpenHandles) {
    // No "version" is ever set through this handle: the value read below can come only from the
    // replaced file, so a copy of the hive cached at open time would fail.
    HKEY key = Create("SOFTWARE\\Zaquent\\ZQ Ondara");
    // Another process replaces the hive.
    WriteHive(
                  "ZQREGISTRY 1\n[SOFTWARE\\Zaquent\\ZQ Ondara]\n\"version\"=sz:\"7.0\\0\"\n");
    char data[16];
    uint32_t size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "version", nullptr, nullptr, reinterpret_cast<uint8_t*>(data), &size),
              ERROR_SUCCESS);
    // Works as a C string because the hive entry carries its own NUL.
    EXPECT_STREQ(data, "7.0");
    RegCloseKey(key);
}

TEST_F(RegistryTest, ConcurrentAppendsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kAppends = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kAppends; ++i) {
                std::string entry = std::to_string(t) + "." + std::to_string(i);
                // Reading the old list and storing the longer one has to be a single step. With a
                // separate query and set, two threads could start from the same list and one entry
                // would be lost. The result is not checked here; a failed update shows up in the
                // final count.
                zqplat::UpdateRegistryValue("SOFTWARE\\Counter", "list",
                                            [&](bool, uint32_t& type, std::string& data) {
                                                type = REG_MULTI_SZ;
                                                data += entry;
                                                // One NUL per entry relies on the callback seeing
                                                // the bytes as stored. If it were given the list
                                                // with the closing NUL that a read adds, the next
                                                // entry would follow an empty string and the count
                                                // below would stop early.
                                                data.push_back('\0');
                                                return zqplat::ValueChange::Store;
                                            });
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::string list = Read("SOFTWARE\\Counter", "list");
    size_t strings = 0;
    // Steps from the start of one string to the next and stops at the empty string that closes the
    // list: "0.0\0" "0.1\0" "\0" is visited at 0, 4 and 8 and counts two.
    for (size_t start = 0; start < list.size() && list[start] != '\0'; start = list.find('\0', start) + 1) ++strings;
    EXPECT_EQ(strings, static_cast<size_t>(kThreads * kAppends));
}

}  // namespace
