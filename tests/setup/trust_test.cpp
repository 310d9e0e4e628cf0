// The trust check: signatures against a key list, the signature waiver, the
// built-in keys and the guarded install of an uploaded package. Keys and
// signatures come from OpenSSL's command line (signedfiles.h).
#include "setup/trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccevent.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "tests/setup/signedfiles.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/nettest.h"

namespace trusttest {

namespace fs = std::filesystem;
using setuptest::WriteSigned;

using KeyPairs = setuptest::SuiteKeys;

class TrustTest : public zqtest::NetLayerTest {
protected:
    // The keys are shared by the tests of a suite, so they are removed after its last test and not
    // in TearDown. UploadTest inherits this function, so it runs after that suite as well.
    static void TearDownTestSuite() { KeyPairs::Remove(); }

    void SetUp() override {
        NetLayerTest::SetUp();
        StartNet();
    }

    // A list of copies of the suite's keys ALFA and BETA.
    void FillKeys(DSAKeyList& keys) {
        // Each key is a local that dies at the end of its round. Passing its address works only
        // because the list stores a copy.
        for (const char* name : {"ALFA", "BETA"}) {
            DSAPublic key = setuptest::PublicKey(KeyPairs::Pem(name), name);
            keys.Add(&key);
        }
    }
    // Gives the host path of a file on drive C. The tests write and inspect files through it,
    // while the code under test is given the matching "C:\\" name.
    std::string C(const std::string& relative) const { return HostPath("drive_c/" + relative); }

    // The waiver file C:\zqonosigs.ini: networks as ini text, signed with
    // the key (empty: unsigned).
    void WriteWaiver(const std::string& key, const std::string& networks) {
        // The given text follows directly after the section line, so text that opens with a
        // section of its own leaves "networks" empty.
        const std::string text = "[networks]\r\n" + networks;
        if (key.empty()) {
            setuptest::WriteBytes(C("zqonosigs.ini"), text);
        } else {
            WriteSigned(KeyPairs::Pem(key), key, text, C("zqonosigs.ini"));
        }
    }
};

TEST_F(TrustTest, KeyListHoldsCopies) {
    DSAKeyList keys;
    {
        DSAPublic key = setuptest::PublicKey(KeyPairs::Pem("ALFA"), "ALFA");
        ASSERT_EQ(keys.Add(&key), 0);
    }  // the original is gone: the list's copy must stand on its own
    ASSERT_EQ(keys.Length(), 1);
    EXPECT_STREQ(keys.GetAt(0)->Name().GetString(), "ALFA");
    // A 1024-bit key with a 160-bit Q is the classic DSA size, and 160 bits is also the length of
    // the SHA-1 digest that is signed.
    EXPECT_EQ(keys.GetAt(0)->Bits(), 1024);
    EXPECT_EQ(keys.GetAt(0)->Q().BitCount(), 160);
    EXPECT_EQ(keys.CreateItem(nullptr), nullptr);

    // Matching fields alone would not show that the copy is complete, so it also has to verify a
    // real signature.
    WriteSigned(KeyPairs::Pem("ALFA"), "ALFA", "content\n", C("a.kiv"));
    EXPECT_EQ(IsTrustedFileWithKeys("C:\\a.kiv", keys), 1);
}

TEST_F(TrustTest, SignaturesAgainstAKeyList) {
    DSAKeyList keys;
    FillKeys(keys);
    const std::string content = "<KIVHeader>\n<Name>p</Name>\n</KIVHeader>\n\x1f\x8b payload \0 bytes";
    struct Row {
        const char* name;
        std::function<void(const std::string& file)> make;
        int trusted;
    };
    // Each row writes its own file and says whether it is trusted. Both the name and the key have
    // to match an entry: GAMA's key fails under its own name, which is not listed, and under
    // ALFA's name, where the signature does not fit the listed key.
    const std::vector<Row> rows = {
        {"signed by the first key", [&](const std::string& f) { WriteSigned(KeyPairs::Pem("ALFA"), "ALFA", content, f); }, 1},
        {"signed by the second key", [&](const std::string& f) { WriteSigned(KeyPairs::Pem("BETA"), "BETA", content, f); }, 1},
        {"unsigned", [&](const std::string& f) { setuptest::WriteBytes(f, content); }, 0},
        {"empty", [&](const std::string& f) { setuptest::WriteBytes(f, ""); }, 0},
        {"a key of another name", [&](const std::string& f) { WriteSigned(KeyPairs::Pem("GAMA"), "GAMA", content, f); }, 0},
        {"another key under a known name",
         [&](const std::string& f) { WriteSigned(KeyPairs::Pem("GAMA"), "ALFA", content, f); }, 0},
        {"a byte changed after signing",
         [&](const std::string& f) {
             WriteSigned(KeyPairs::Pem("ALFA"), "ALFA", content, f);
             std::string bytes = zqtest::ReadHostFile(f);
             // Flips one bit near the end, in the signed content behind the signature line. The
             // length and the signature line stay the same, so only the digest can give the change
             // away.
             bytes[bytes.size() - 3] ^= 1;
             setuptest::WriteBytes(f, bytes);
         },
         0},
        {"a byte appended after signing",
         [&](const std::string& f) {
             WriteSigned(KeyPairs::Pem("ALFA"), "ALFA", content, f);
             // The signature covers everything up to the end of the file, so even one more newline
             // breaks it.
             setuptest::WriteBytes(f, zqtest::ReadHostFile(f) + "\n");
         },
         0},
        {"missing", [](const std::string&) {}, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh name for each row, f1.kiv to f9.kiv, so that the row for a missing file does not
        // find one left by an earlier row.
        const std::string name = "f" + std::to_string(++n) + ".kiv";
        row.make(C(name));
        EXPECT_EQ(IsTrustedFileWithKeys(("C:\\" + name).c_str(), keys), row.trusted);
    }
    EXPECT_EQ(IsTrustedFileWithKeys(nullptr, keys), 0);
}

// The fixture format is the one OpenSSL itself verifies: the signature line
// carries exactly `openssl dgst -sha1 -sign`'s r and s over the content.
TEST_F(TrustTest, OpenSslVerifiesTheSignedContent) {
    const std::string pem = KeyPairs::Pem("ALFA");
    const std::string content = "signed content\r\nline two\n";
    // Besides the signed file, this leaves the bare content and its signature next to it under the
    // names that the verify command reads below.
    WriteSigned(pem, "ALFA", content, C("checked.kiv"));
    const std::string publicPem = C("alfa.pub.pem");
    // The verification needs this public key file, so a failure ends the test here.
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "pkey", "-in", pem, "-pubout", "-out", publicPem}, nullptr), 0);
    std::string out;
    EXPECT_EQ(zqtest::RunHostTool({"openssl", "dgst", "-sha1", "-verify", publicPem, "-signature",
                                   C("checked.kiv.content.sig"), C("checked.kiv.content")},
                                  &out),
              0);
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    DSAKeyList keys;
    FillKeys(keys);
    // The same file passes the program's own check, so both implementations agree on one signature
    // over the same bytes.
    EXPECT_EQ(IsTrustedFileWithKeys("C:\\checked.kiv", keys), 1);
}

// The machine's one network is 192.168.1.0/24 (NetLayerTest).
TEST_F(TrustTest, Waiver) {
    DSAKeyList keys;
    FillKeys(keys);
    struct Row {
        const char* name;
        std::function<void()> make;
        int waived;
    };
    const std::vector<Row> rows = {
        {"no waiver file", [] {}, 0},
        {"unsigned, naming a local address", [&] { WriteWaiver("", "a=192.168.1.5\r\n"); }, 0},
        {"signed by an unknown key", [&] { WriteWaiver("GAMA", "a=192.168.1.5\r\n"); }, 0},
        {"signed, then a network added",
         [&] {
             // The signed text names only a foreign network. The local one is appended afterwards,
             // so a reader that skipped the signature check would grant the waiver.
             WriteWaiver("ALFA", "a=10.9.9.9\r\n");
             setuptest::WriteBytes(C("zqonosigs.ini"), zqtest::ReadHostFile(C("zqonosigs.ini")) + "b=192.168.1.5\r\n");
         },
         0},
        {"signed, every network outside", [&] { WriteWaiver("ALFA", "a=10.9.9.9\r\nb=172.16.0.1\r\n"); }, 0},
        {"signed, one local network", [&] { WriteWaiver("ALFA", "a=10.9.9.9\r\nb=192.168.1.200\r\n"); }, 1},
        {"signed by the second key", [&] { WriteWaiver("BETA", "x=192.168.1.1\r\n"); }, 1},
        {"empty and zero values passed over", [&] { WriteWaiver("ALFA", "a=\r\nb=0.0.0.0\r\nc=192.168.1.9\r\n"); }, 1},
        {"only empty and zero values", [&] { WriteWaiver("ALFA", "a=\r\nb=0.0.0.0\r\n"); }, 0},
        {"the address local everywhere", [&] { WriteWaiver("ALFA", "a=192.0.0.192\r\n"); }, 1},
        {"networks in another section", [&] { WriteWaiver("ALFA", "[other]\r\na=192.168.1.5\r\n"); }, 0},
        // The signature line is not covered by the signature: a section it
        // names must not place the signed entries under "networks".
        {"the section named only on the signature line",
         [&] {
             // The signed content has no section line of its own, so its entry belongs to no
             // section unless the signature line supplies one.
             const std::string content = "a=192.168.1.5\r\n";
             setuptest::WriteBytes(C("waiver.content"), content);
             const std::string line = setuptest::SignatureLine(KeyPairs::Pem("ALFA"), "ALFA", C("waiver.content"));
             // The section name goes in front of the signature line, and the content behind that
             // line stays exactly as it was signed.
             setuptest::WriteBytes(C("zqonosigs.ini"), "[networks]" + line + content);
             // Validly signed, and a reader of the whole file would find the network.
             EXPECT_EQ(VerifyFileSignature("C:\\zqonosigs.ini", keys), 0);
             CCString whole;
             // The default is empty, so the address can only have come from the file. It shows
             // that refusing the waiver depends on reading the signed part alone.
             CCGetProfileString("networks", "a", "", &whole, "C:\\zqonosigs.ini");
             EXPECT_STREQ(whole.GetString(), "192.168.1.5");
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a waiver, otherwise the first row, or one whose write failed,
        // would be judged by a file from before.
        fs::remove(C("zqonosigs.ini"));
        row.make();
        EXPECT_EQ(SignatureCheckWaived(keys), row.waived);
        // A waiver in force trusts any file, even one that does not exist.
        EXPECT_EQ(IsTrustedFileWithKeys("C:\\missing.kiv", keys), row.waived);
    }
}

TEST_F(TrustTest, BuiltInKeys) {
    const std::string content = "package bytes\n";
    struct Row {
        const char* name;
        std::string pem;
        const char* keyName;
        int trusted;
    };
    // IsTrustedFile takes no key list, so the keys it accepts are its own. The last two rows take
    // the name and the key apart: neither the name KIVA on another key nor KIVA's key under the
    // name KIVX is enough.
    const Row rows[] = {
        {"KIVA", setuptest::TestKey("KIVA"), "KIVA", 1},
        {"KIVB", setuptest::TestKey("KIVB"), "KIVB", 1},
        {"KIVA's name on another key", KeyPairs::Pem("ALFA"), "KIVA", 0},
        {"KIVA's key under another name", setuptest::TestKey("KIVA"), "KIVX", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSigned(row.pem, row.keyName, content, C("built-in.kiv"));
        EXPECT_EQ(IsTrustedFile("C:\\built-in.kiv"), row.trusted);
    }
    setuptest::WriteBytes(C("unsigned.kiv"), content);
    EXPECT_EQ(IsTrustedFile("C:\\unsigned.kiv"), 0);
}

// --- InstallUploadedPackage ---

std::vector<std::string> g_reloads;
// The handler is a plain function without a fixture, so it records into a global. It casts the
// event's data unchecked and may be subscribed only to events that carry a CCTaggedValue. Code 0
// with the text "reload trees" is stored as "0:reload trees".
void OnReload(const CCString&, void* data) {
    auto* value = static_cast<CCTaggedValue*>(data);
    g_reloads.push_back(std::to_string(value->GetCode()) + ":" + value->GetText().GetString());
}

class UploadTest : public TrustTest {
protected:
    void SetUp() override {
        TrustTest::SetUp();
        fs::create_directories(C("up"));
        // The global outlives each test, so events recorded by an earlier one are dropped before
        // the handler is subscribed.
        g_reloads.clear();
        CCEventSubscribe(CCString("ReloadDAODeviceTreesTunnel"), OnReload);
    }
    void TearDown() override {
        // A handler left subscribed would go on recording during later tests.
        CCEventUnsubscribe(CCString("ReloadDAODeviceTreesTunnel"), OnReload);
        TrustTest::TearDown();
    }
    // A package made by Python (tests/data/kiv/e2e/makepkg.py), signed with
    // the built-in test key KIVA unless unsigned.
    std::string Package(const std::string& file, bool sign) {
        const std::string host = C("up/" + file);
        // This is EXPECT and not ASSERT because gtest's ASSERT macros return without a value and
        // so work only in void functions.
        EXPECT_EQ(zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py", "package",
                                       host, "uploaded", "1.0", "C:\\Prod", "", "readme.txt=hello"},
                                      nullptr),
                  0);
        // Signing comes last, because the signature has to cover the finished package bytes. The
        // result is the Windows form of the path, ready for InstallUploadedPackage.
        if (sign) setuptest::SignInPlace(setuptest::TestKey("KIVA"), "KIVA", host);
        return "C:\\up\\" + file;
    }
    bool Installed() {
        KIVResultList results;
        // A return of 0 means the package is known. The name has to be the one that Package gives
        // to makepkg.py.
        return KIV::Query("uploaded", results, nullptr) == 0;
    }
};

TEST_F(UploadTest, RefusedBeforeThePackageManager) {
    const std::string unsigned_ = Package("uploadedfile1.kiv", false);
    KIVResultList results;
    // The file exists, but its path is relative. The same file gives KIV_ERR_BADSIG when named by
    // its full path, so the path is judged before the signature.
    EXPECT_EQ(InstallUploadedPackage("up\\uploadedfile1.kiv", results), KIV_ERR_ABORTED);
    EXPECT_EQ(InstallUploadedPackage(nullptr, results), KIV_ERR_ABORTED);
    EXPECT_EQ(InstallUploadedPackage(unsigned_.c_str(), results), KIV_ERR_BADSIG);
    EXPECT_EQ(results.Length(), 0);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.db"))) << "the package manager ran";
    // A refused file stays, even though an installed one of this kind of name is deleted.
    EXPECT_TRUE(zqtest::HostExists(C("up/uploadedfile1.kiv")));
    EXPECT_TRUE(g_reloads.empty());
}

TEST_F(UploadTest, InstallsATrustedPackage) {
    struct Row {
        const char* name;
        const char* file;
        bool deleted;
    };
    const Row rows[] = {
        {"an uploaded file goes", "uploadedfile7.kiv", true},
        {"another file stays", "package.kiv", false},
        {"the name's case matters", "UploadedFile.kiv", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        // All rows install the same package, so the one from the row before is removed first. In
        // the first row there is nothing to remove, and the return value is ignored. The events
        // are cleared after this, so that only those of the install are counted.
        KIV::Remove("uploaded", results);
        g_reloads.clear();
        const std::string path = Package(row.file, true);
        EXPECT_EQ(InstallUploadedPackage(path.c_str(), results), 0);
        EXPECT_TRUE(Installed());
        EXPECT_EQ(zqtest::ReadHostFile(C("Prod/readme.txt")), "hello");
        EXPECT_EQ(zqtest::HostExists(C(std::string("up/") + row.file)), !row.deleted);
        // A successful install raises the reload event exactly once.
        EXPECT_EQ(g_reloads, std::vector<std::string>{"0:reload trees"});
    }
}

TEST_F(UploadTest, APackageManagerFailureComesBackAndKeepsTheFile) {
    const std::string host = C("up/uploadedfile2.kiv");
    // The signature is valid, so the trust check passes, but the header is never closed. The
    // failure therefore has to come from the package manager.
    WriteSigned(setuptest::TestKey("KIVB"), "KIVB", "<KIVHeader>\n<Name>broken\n", host);
    KIVResultList results;
    const int code = InstallUploadedPackage("C:\\up\\uploadedfile2.kiv", results);
    EXPECT_NE(code, 0);
    // The exact code is left open. Any failure other than a bad signature shows that the file got
    // past the trust check.
    EXPECT_NE(code, KIV_ERR_BADSIG);
    // The name is of the kind that is deleted after an install, so it is the failure that keeps
    // the file.
    EXPECT_TRUE(zqtest::HostExists(host));
    EXPECT_TRUE(g_reloads.empty());
}

}  // namespace trusttest
