#include "support/dsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cryptorandom.h"
#include "platform/systemroot.h"
#include "support/digest.h"
#include "support/randomgenerator.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

// The DSA example of FIPS 186-2, Appendix 5: a 512-bit p, the message "abc".
constexpr const char* kP =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5"
    "d0762fc5b7210eafc2e9adac32ab7aac49693dfbf83724c2ec0736ee31c80291";
// Numbers compared with Hex() output must be in lower case and without leading zeros, because the
// comparison is one of strings and not of values.
constexpr const char* kQ = "c773218c737ec8ee993b4f2ded30f48edace915f";
constexpr const char* kG =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e"
    "71cb9de5fa24babf58e5b79521925c9cc42e9f6f464b088cc572af53e6d78802";
constexpr const char* kY =
    "19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d21"
    "2d3a36ef1672ef660b8c7c255cc0ec74858fba33f44c06699630a76b030ee333";
constexpr const char* kX = "2070b3223dba372fde1c0ffc7b2e3b498b260614";
constexpr const char* kK = "358dad571462710f50e254cf1a376b2bdeaadfbf";
// This has 39 digits and not 40: the inverse is small enough that its leading zero digit is
// dropped, just as Hex() drops it.
constexpr const char* kKInverse = "d5167298202e49b4116ac104fc3f415ae52f917";
constexpr const char* kR = "8bac1ab66410435cb7181f95b16ab97c92b341c0";
constexpr const char* kS = "41e2345f1f56df2458f426d155b4ba2db6dcd8c8";
constexpr const char* kAbcDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";
// The same key's signature over no bytes at all, made by
// `openssl dgst -sha1 -sign` (and checked with `openssl dgst -verify`).
constexpr const char* kEmptyR = "78BA8D747AC255EF6ABC85DA5FC8689E51B9B366";
// Upper case does no harm in this pair, since both numbers only go into signature text to be
// parsed and are not compared with Hex() output.
constexpr const char* kEmptyS = "197D921B156545D0F566D333093EB9CAC6CFD708";

// Gives lower-case digits with no leading zeros, and "0" for zero; the expected strings in the
// tables rely on exactly this form.
std::string Hex(const BigNum& n) { return n.ToHex().GetString(); }

// The name is a parameter so that a test can put the same numbers under another name and so
// separate the choice of a key from the arithmetic.
DSAPublic FipsPublic(const char* name = "FIPS") { return DSAPublic(name, 512, kP, kQ, kG, kY); }
DSAPrivate FipsPrivate(const char* name = "FIPS") { return DSAPrivate(name, 512, kP, kQ, kG, kY, kX); }

// Joins the fields without checking them, so the tables can also build malformed text. With r and
// s empty it gives "DSASIG:FIPS::", which parses as missing numbers.
std::string Sig(const std::string& name, const std::string& r, const std::string& s) {
    return "DSASIG:" + name + ":" + r + ":" + s;
}

// Passes the pointer together with the size, so content with NUL bytes is digested whole. The
// result is the hex text that Verify and Sign take as their digest.
std::string Sha1Of(const std::string& bytes) {
    SHA1Digest digest;
    digest.Update(bytes.data(), static_cast<int>(bytes.size()));
    return digest.HexDigest().GetString();
}

// A list that owns nothing: the keys live in the test.
struct KeyList : CCTypedList<DSAPublic> {
    // Keeps the order of the arguments, which matters because the last key of a name decides. Null
    // pointers are added as well, and the keys must outlive the list.
    KeyList(std::initializer_list<DSAPublic*> keys) {
        for (DSAPublic* key : keys) Add(key);
    }
};

TEST(DsaFips186Example, VerifiesAndItsNumbersAgree) {
    const DSAPublic key = FipsPublic();
    const BigNum p(kP), q(kQ), g(kG);
    // Each intermediate number is checked separately before the signature itself, so a failure
    // here points at modular arithmetic or hashing and not at Verify.
    EXPECT_EQ(Hex(g.ModExp(BigNum(kX), p)), kY) << "y = g^x mod p";
    EXPECT_EQ(Hex(BigNum(kK).ModInverse(q)), kKInverse);
    EXPECT_EQ(Hex(g.ModExp(BigNum(kK), p) % q), kR) << "r = (g^k mod p) mod q";
    EXPECT_EQ(Sha1Of("abc"), kAbcDigest);

    // The signature goes in as text, so this also runs the parser that the file check depends on.
    const DSASignature signature(Sig("FIPS", kR, kS).c_str());
    EXPECT_EQ(key.Verify(kAbcDigest, signature), 1);
    EXPECT_EQ(key.Verify(Sha1Of("abd").c_str(), signature), 0);
    EXPECT_EQ(FipsPublic("OTHER").Verify(kAbcDigest, signature), 1) << "Verify itself ignores the names";
}

TEST(DsaVerify, RefusesOutOfRangeValuesAndFailedSteps) {
    const BigNum q(kQ);
    const std::string qHex = kQ;
    // r + q and s + q are congruent to the valid values mod q, so the equations alone could not
    // tell them apart; they have to be refused by their range, 1 to q - 1.
    const std::string rPlusQ = Hex(BigNum(kR) + q);
    const std::string sPlusQ = Hex(BigNum(kS) + q);
    struct Row {
        const char* name;
        DSAPublic key;
        std::string r, s;
        int expected;
    };
    // Each failing row departs from the valid example in one respect. In the row without an
    // inverse, r = 1 and s = 6 both lie in 1..8 and so pass the range check for q = 9; the refusal
    // must come from the inverse, as 6 and 9 share the factor 3. The zero moduli must give 0 as
    // well, and not a division by zero.
    const Row rows[] = {
        {"the example itself", FipsPublic(), kR, kS, 1},
        {"r = 0", FipsPublic(), "0", kS, 0},
        {"r = q", FipsPublic(), qHex, kS, 0},
        {"r + q", FipsPublic(), rPlusQ, kS, 0},
        {"s = 0", FipsPublic(), kR, "0", 0},
        {"s = q", FipsPublic(), kR, qHex, 0},
        // s and s + q have the same inverse mod q: only the range check
        // keeps this second form of one signature out.
        {"s + q", FipsPublic(), kR, sPlusQ, 0},
        {"missing r and s", FipsPublic(), "", "", 0},
        // A key whose q is no prime: 6 has no inverse mod 9.
        {"s without an inverse", DSAPublic("BAD", 512, kP, "9", kG, kY), "1", "6", 0},
        {"p = 0", DSAPublic("BAD", 512, "0", kQ, kG, kY), kR, kS, 0},
        {"q = 0", DSAPublic("BAD", 512, kP, "0", kG, kY), kR, kS, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DSASignature signature(Sig("FIPS", row.r, row.s).c_str());
        EXPECT_EQ(row.key.Verify(kAbcDigest, signature), row.expected);
    }
}

// The tag must match exactly, or the name stays empty and both numbers 0. A number is read up to
// its first non-hexadecimal character, so "12zz" gives 12 and "zz" gives 0; a malformed number
// thus becomes one that is wrong or out of range, not a parse error.
TEST(DsaSignature, ParsesColonSeparatedFields) {
    struct Row {
        const char* name;
        const char* text;
        const char* keyName;
        // The expected r and s are written as Hex() prints them, which is why the input "2B" is
        // listed here as "2b".
        const char* r;
        const char* s;
    };
    const Row rows[] = {
        {"plain", "DSASIG:KIVA:1a:2B", "KIVA", "1a", "2b"},
        {"runs of ':' count as one", "DSASIG::KIVA:::1a::2b", "KIVA", "1a", "2b"},
        {"a leading ':' makes no empty field", ":DSASIG:KIVA:1a:2b", "KIVA", "1a", "2b"},
        {"further fields are ignored", "DSASIG:KIVA:1:2:3:4", "KIVA", "1", "2"},
        {"missing s", "DSASIG:KIVA:1a", "KIVA", "1a", "0"},
        {"missing r and s", "DSASIG:KIVA", "KIVA", "0", "0"},
        {"only the tag", "DSASIG", "", "0", "0"},
        {"non-hexadecimal r", "DSASIG:KIVA:zz:12", "KIVA", "0", "12"},
        {"partly hexadecimal s", "DSASIG:KIVA:1:12zz", "KIVA", "1", "12"},
        {"first field merely begins with DSASIG", "DSASIGX:KIVA:1:2", "", "0", "0"},
        {"tag in lower case", "dsasig:KIVA:1:2", "", "0", "0"},
        {"empty", "", "", "0", "0"},
        {"null", nullptr, "", "0", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DSASignature signature(row.text);
        EXPECT_STREQ(signature.KeyName().GetString(), row.keyName);
        EXPECT_EQ(Hex(signature.R()), row.r);
        EXPECT_EQ(Hex(signature.S()), row.s);
    }
    // ToText writes one normal form whatever the input looked like: single colons, lower-case
    // digits and no leading zeros, so 00AB comes out as ab.
    EXPECT_STREQ(DSASignature("DSASIG::KIVA::00AB:cD").ToText().GetString(), "DSASIG:KIVA:ab:cd");
    DSASignature copy;
    // The source is a temporary that is gone after this statement, so the copy has to hold its own
    // name and numbers by the time the next line reads them.
    copy.Assign(DSASignature("DSASIG:KIVB:1:2"));
    EXPECT_STREQ(copy.ToText().GetString(), "DSASIG:KIVB:1:2");
}

class SignedFile : public zqtest::SystemRootTest {
protected:
    // The root has to exist before a test writes below drive_c, because the paths given to the
    // code under test are resolved inside it.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // Writes C:\<relative> and checks it against keys.
    int Check(const std::string& bytes, const CCTypedList<DSAPublic>& keys, const char* relative = "signed.txt") {
        // drive_c/signed.txt on the host and C:\signed.txt are the same file; the test writes by
        // the first name and the code under test reads by the second.
        WriteHostFile(std::string("drive_c/") + relative, bytes);
        return VerifyFileSignature((std::string("C:\\") + relative).c_str(), keys);
    }
    // Checks against a list that holds just this key.
    int Check(const std::string& bytes, DSAPublic key) { return Check(bytes, KeyList{&key}); }
};

// The results are 0 for a signature that fits, 1 when the first line holds no DSASIG, 2 when no
// key in the list has the name, and 3 when the signature does not fit the content. The later tests
// add 4 for a file that cannot be read.
TEST_F(SignedFile, FormatOfTheFirstLine) {
    DSAPublic fips = FipsPublic();
    // This key stands first and has a y that does not belong to the example, so the rows that
    // expect 0 also show that the key is picked by name and not by position.
    DSAPublic kiva("KIVA", 512, kP, kQ, kG, "2");
    const KeyList keys{&kiva, &fips};
    const std::string abc = Sig("FIPS", kR, kS);
    const std::string empty = Sig("FIPS", kEmptyR, kEmptyS);
    // Pads the signature text with blanks so that prefix + text + blanks is
    // exactly length bytes.
    auto padded = [](const std::string& text, size_t length) { return text + std::string(length - text.size(), ' '); };
    // The same digits as kR and kS in capitals; the case of the digits must not change the
    // numbers.
    const std::string upper = Sig("FIPS", "8BAC1AB66410435CB7181F95B16AB97C92B341C0", "41AF7529BC0CBFBCEBE68A3B902A3021FC90E9A6");
    struct Row {
        const char* name;
        std::string bytes;
        int expected;
    };
    // At most 1023 bytes are taken as the first line, its LF included. A text of 1022 bytes plus
    // LF fits exactly, while after 1023 bytes the LF becomes content, so "\nabc" is digested and
    // the result is 3. For the tag, 1018 + 6 = 1024 bytes is one too many and nothing is found
    // (1), whereas 1017 + 6 = 1023 finds the tag but no name behind it (2).
    const Row rows[] = {
        {"package form", ";" + abc + "\nabc", 0},
        {"no prefix", abc + "\nabc", 0},
        {"any prefix", "# signed " + abc + "\nabc", 0},
        {"CR LF", ";" + abc + "\r\nabc", 0},
        {"trailing blanks", ";" + abc + " \t\v\f \r\nabc", 0},
        {"upper-case digits", ";" + upper + "\nabc", 0},
        {"doubled colons", ";DSASIG::FIPS::" + std::string(kR) + "::" + kS + "\nabc", 0},
        {"further fields", ";" + abc + ":more\nabc", 0},
        {"only the signature line, no line end", ";" + empty, 0},
        {"signature line and LF only", ";" + empty + "\n", 0},
        {"line of 1022 bytes and its LF", padded(";" + abc, 1022) + "\nabc", 0},
        // The line is cut after 1023 bytes; the rest of it is content.
        {"line of 1023 bytes: its LF is content", padded(";" + abc, 1023) + "\nabc", 3},
        {"line cut after 1023 bytes", padded(";" + abc, 1023) + "abc", 0},
        {"DSASIG not wholly within 1023 bytes", std::string(1018, 'x') + abc + "\nabc", 1},
        {"DSASIG ending at byte 1023", std::string(1017, 'x') + "DSASIG\nabc", 2},
        {"content altered", ";" + abc + "\nabd", 3},
        {"content extended", ";" + abc + "\nabc\n", 3},
        {"r and s swapped", ";" + Sig("FIPS", kS, kR) + "\nabc", 3},
        {"r = 0", ";" + Sig("FIPS", "0", kS) + "\nabc", 3},
        {"s = q", ";" + Sig("FIPS", kR, kQ) + "\nabc", 3},
        {"malformed r", ";" + Sig("FIPS", "xyz", kS) + "\nabc", 3},
        {"empty file", "", 1},
        {"no DSASIG in the first line", "hello\n" + abc + "\nabc", 1},
        {"dsasig in lower case", ";dsasig:FIPS:1:2\nabc", 1},
        {"unknown key name", ";" + Sig("KIVC", kR, kS) + "\nabc", 2},
        {"key names are case-sensitive", ";" + Sig("fips", kR, kS) + "\nabc", 2},
        {"first field merely begins with DSASIG", ";DSASIGX:FIPS:1:2\nabc", 2},
        {"no key name", ";DSASIG\nabc", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row overwrites the same file, so a row depends on nothing that an earlier one left
        // behind.
        EXPECT_EQ(Check(row.bytes, keys), row.expected);
    }
}

TEST_F(SignedFile, LastKeyOfANameDecides) {
    DSAPublic good = FipsPublic();
    // Same name and parameters as the good key, but another y, so only the order in the list can
    // explain the different results below.
    DSAPublic wrong("FIPS", 512, kP, kQ, kG, "2");
    const std::string file = ";" + Sig("FIPS", kR, kS) + "\nabc";
    // The result is 3 although a fitting key is in the list: the check settles on one key by name
    // and does not try the others of that name in turn.
    EXPECT_EQ(Check(file, KeyList{&good, &wrong}), 3);
    EXPECT_EQ(Check(file, KeyList{&wrong, &good}), 0);
    EXPECT_EQ(Check(file, KeyList{&good, nullptr}), 0) << "a null item is skipped";
    EXPECT_EQ(Check(file, KeyList{}), 2);
}

TEST_F(SignedFile, FilesThatCannotBeRead) {
    DSAPublic fips = FipsPublic();
    const KeyList keys{&fips};
    // A missing file, a null path and a directory share the result 4, which keeps "cannot be read"
    // apart from 1, "read but not signed".
    EXPECT_EQ(VerifyFileSignature("C:\\missing.txt", keys), 4);
    EXPECT_EQ(VerifyFileSignature(nullptr, keys), 4);
    EXPECT_EQ(VerifyFileSignature("C:\\Windows", keys), 4) << "a directory opens but cannot be read";
}

TEST_F(SignedFile, ReadSignedFileGivesTheSignatureAndTheContentDigest) {
    // The leading ';', the zeros before the digits, the blanks and the CR LF all belong to the
    // signature line and must show up neither in the parsed signature nor in the digest.
    WriteHostFile("drive_c/pkg.kiv", ";DSASIG:KIVA:0a:0B  \r\nline one\nline two\n");
    DSASignature signature;
    CCString digest;
    ASSERT_EQ(ReadSignedFile("C:\\pkg.kiv", signature, digest), 0);
    EXPECT_STREQ(signature.ToText().GetString(), "DSASIG:KIVA:a:b");
    // The content starts right after the first LF and runs to the end of the file, so the line
    // ends of both content lines are part of the digest.
    EXPECT_EQ(std::string(digest.GetString()), Sha1Of("line one\nline two\n"));

    WriteHostFile("drive_c/plain.txt", "no signature\n");
    EXPECT_EQ(ReadSignedFile("C:\\plain.txt", signature, digest), 1);
    EXPECT_EQ(ReadSignedFile("C:\\missing.txt", signature, digest), 4);
}

// --- our own signing and key generation, checked by OpenSSL's command line ---

// The INTEGER values that `openssl asn1parse` prints, in order, as hex.
std::vector<std::string> AsnIntegers(const std::string& listing) {
    std::vector<std::string> values;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Matches rows such as "5:d=2 hl=2 l=65 prim: INTEGER :8DF2", and passes over the SEQUENCE
        // and OBJECT rows between the numbers.
        if (line.find("prim: INTEGER") == std::string::npos) continue;
        // The row has several colons and the value follows the last one; hex digits contain none.
        // The text matched above includes a colon, so the search cannot come back empty.
        const size_t colon = line.rfind(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        values.push_back(value);
    }
    return values;
}

class OpenSslOracle : public SignedFile {
protected:
    void SetUp() override {
        SignedFile::SetUp();
        // Without the command these tests fail and are not skipped, so a machine that lacks it
        // cannot pass without having compared anything.
        ASSERT_EQ(zqtest::RunHostTool({"openssl", "version"}, nullptr), 0) << "the openssl command must be installed";
    }

    std::string Host(const std::string& name) const { return HostPath("drive_c/" + name); }

    // DER from an `openssl asn1parse -genconf` description.
    void MakeDer(const std::string& name, const std::string& config) {
        WriteHostFile("drive_c/" + name + ".cnf", config);
        // Two files result: the description under name + ".cnf" and the DER under name itself. The
        // description is added to the failure message because openssl reports errors in terms of
        // it.
        ASSERT_EQ(zqtest::RunHostTool({"openssl", "asn1parse", "-genconf", Host(name + ".cnf"), "-out", Host(name),
                                       "-noout"},
                                      nullptr),
                  0)
            << config;
    }

    // SubjectPublicKeyInfo of a DSA public key.
    void MakePublicKeyDer(const std::string& name, const DSAPublic& key) {
        // The outer SEQUENCE holds the algorithm, with its OID and p, q, g, followed by y. BITWRAP
        // puts the INTEGER y inside a BIT STRING, as this structure requires. Hex() gives no
        // prefix, so 0x is added; without it the digits would be read as decimal.
        MakeDer(name, "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=BITWRAP,INTEGER:0x" + Hex(key.Y()) +
                          "\n[alg]\noid=OID:dsaEncryption\nparams=SEQUENCE:params\n[params]\np=INTEGER:0x" +
                          Hex(key.P()) + "\nq=INTEGER:0x" + Hex(key.Q()) + "\ng=INTEGER:0x" + Hex(key.G()) + "\n");
    }

    void MakeSignatureDer(const std::string& name, const DSASignature& signature) {
        // openssl expects a DSA signature as a DER SEQUENCE of the two INTEGERs r and s, in that
        // order.
        MakeDer(name, "asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x" + Hex(signature.R()) + "\ns=INTEGER:0x" +
                          Hex(signature.S()) + "\n");
    }

    // Whether `openssl dgst -sha1 -verify` accepts the signature of content.
    bool OpenSslVerifies(const DSAPublic& key, const DSASignature& signature, const std::string& content) {
        MakePublicKeyDer("pub.der", key);
        MakeSignatureDer("sig.der", signature);
        WriteHostFile("drive_c/content.bin", content);
        std::string out;
        const int code = zqtest::RunHostTool({"openssl", "dgst", "-sha1", "-verify", Host("pub.der"), "-keyform", "DER",
                                              "-signature", Host("sig.der"), Host("content.bin")},
                                             &out);
        // Both the exit code and the printed text must agree, so a tool that ends normally without
        // having verified anything does not count as acceptance.
        return code == 0 && out.find("Verified OK") != std::string::npos;
    }
};

TEST_F(OpenSslOracle, AcceptsOurSignatures) {
    const DSAPrivate key = FipsPrivate();
    RandomGenerator generator;
    // The explicit length of 10 keeps the bytes from the leading NUL onwards, which a plain
    // literal would lose. The 5000-byte content is longer than the 1023 bytes allowed for the
    // signature line.
    const std::string contents[] = {"", "abc", std::string("\0binary\xff\r\n", 10), std::string(5000, 'z')};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        const DSASignature signature = key.Sign(Sha1Of(content).c_str(), generator);
        EXPECT_STREQ(signature.KeyName().GetString(), "FIPS");
        EXPECT_TRUE(OpenSslVerifies(key, signature, content));
        EXPECT_FALSE(OpenSslVerifies(key, signature, content + "x")) << "the oracle must also say no";
        // Check takes a DSAPublic by value, so only the public part of the private key takes part
        // in the check.
        EXPECT_EQ(Check(";" + std::string(signature.ToText().GetString()) + "\n" + content, key), 0);
    }
}

// A file signed by our own code, confirmed by OpenSSL and by our check.
TEST_F(OpenSslOracle, ConfirmsASignedFileMadeWithAGeneratedKey) {
    RandomGenerator generator;
    const DSAPrivate key(generator, 512, "TEST");
    ASSERT_EQ(key.Bits(), 512);
    EXPECT_EQ(key.P().BitCount(), 512);
    EXPECT_EQ(key.Q().BitCount(), 160);
    BN_CTX* ctx = BN_CTX_new();
    for (const BigNum* prime : {&key.P(), &key.Q()}) {
        // BN_hex2bn allocates a number when the pointer is null, so each pass starts from null and
        // frees what it was given.
        BIGNUM* oracle = nullptr;
        ASSERT_NE(BN_hex2bn(&oracle, prime->ToHex().GetString()), 0);
        EXPECT_EQ(BN_check_prime(oracle, ctx, nullptr), 1) << Hex(*prime);
        BN_free(oracle);
    }
    BN_CTX_free(ctx);
    // Elements of order q exist modulo the prime p only if q divides p - 1, so g depends on this.
    EXPECT_EQ(Hex((key.P() - BigNum(1)) % key.Q()), "0") << "q divides p - 1";
    // 1 to any power is 1, so without this line g = 1 would pass the next one. As q is prime, g
    // above 1 with g^q = 1 has order exactly q.
    EXPECT_TRUE(key.G() > BigNum(1));
    EXPECT_EQ(Hex(key.G().ModExp(key.Q(), key.P())), "1") << "g has order q";
    EXPECT_TRUE(key.X() < key.Q());
    EXPECT_TRUE(key.Y() == key.G().ModExp(key.X(), key.P()));
    EXPECT_EQ(key.SelfTest(), 1);

    const std::string content = "[Package]\nName=zq-sample\n";
    const DSASignature signature = key.Sign(Sha1Of(content).c_str(), generator);
    EXPECT_TRUE(OpenSslVerifies(key, signature, content));
    // Copying into the public type leaves x behind, so the file is checked with no more than a
    // verifier would hold.
    const DSAPublic publicHalf = key;
    EXPECT_EQ(Check(";" + std::string(signature.ToText().GetString()) + "\n" + content, publicHalf), 0);
}

// OpenSSL signs with a fresh 512/160 key; our check must accept it. OpenSSL
// 3 refuses to generate a key pair this small, so python3 draws x and
// computes y from OpenSSL's parameters, and OpenSSL signs with that key.
TEST_F(OpenSslOracle, OurCheckAcceptsAnOpenSslSignature) {
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                                   "dsa_paramgen_bits:512", "-pkeyopt", "dsa_paramgen_q_bits:160", "-out",
                                   Host("params.pem")},
                                  nullptr),
              0);
    std::string listing;
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "asn1parse", "-in", Host("params.pem")}, &listing), 0);
    const std::vector<std::string> pqg = AsnIntegers(listing);
    // The parameters are a sequence of p, q and g in that order, and the indexes below rely on it.
    ASSERT_EQ(pqg.size(), 3u) << listing;

    // randbelow(q - 1) gives 0 to q - 2, so adding 1 puts x into 1..q-1 and rules out x = 0, for
    // which y would be 1.
    std::string xy;
    ASSERT_EQ(zqtest::RunHostTool({"python3", "-c",
                                   "import secrets, sys\n"
                                   "p, q, g = (int(a, 16) for a in sys.argv[1:])\n"
                                   "x = secrets.randbelow(q - 1) + 1\n"
                                   "print('%x %x' % (x, pow(g, x, p)))\n",
                                   pqg[0], pqg[1], pqg[2]},
                                  &xy),
              0);
    std::istringstream fields(xy);
    std::string x, y;
    fields >> x >> y;
    ASSERT_FALSE(y.empty()) << xy;
    // The traditional DSA private key is a SEQUENCE of version 0, p, q, g, y and x. The order
    // counts, because the numbers carry no names in DER.
    MakeDer("priv.der", "asn1=SEQUENCE:k\n[k]\nv=INTEGER:0\np=INTEGER:0x" + pqg[0] + "\nq=INTEGER:0x" + pqg[1] +
                            "\ng=INTEGER:0x" + pqg[2] + "\ny=INTEGER:0x" + y + "\nx=INTEGER:0x" + x + "\n");

    const std::string content = "signed by OpenSSL\r\n\0with a NUL\n";
    WriteHostFile("drive_c/content.bin", content);
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "dgst", "-sha1", "-sign", Host("priv.der"), "-keyform", "DER", "-out",
                                   Host("sig.der"), Host("content.bin")},
                                  nullptr),
              0);
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "asn1parse", "-inform", "DER", "-in", Host("sig.der")}, &listing), 0);
    const std::vector<std::string> rs = AsnIntegers(listing);
    // The variable listing is used for the second time here; the count of 2 also shows that it was
    // replaced, since p, q and g would otherwise make it 5.
    ASSERT_EQ(rs.size(), 2u) << listing;

    DSAPublic key("OSSL", 512, pqg[0].c_str(), pqg[1].c_str(), pqg[2].c_str(), y.c_str());
    // The name in the line has to equal the key's name above, or the result would be 2 before any
    // arithmetic is done.
    const std::string line = ";" + Sig("OSSL", rs[0], rs[1]) + "\n";
    EXPECT_EQ(Check(line + content, key), 0);
    EXPECT_EQ(Check(line + content + " ", key), 3);
}

TEST(DsaPrivate, SelfTest) {
    struct Row {
        const char* name;
        DSAPrivate key;
        int expected;
    };
    const Row rows[] = {
        {"the example key", FipsPrivate(), 1},
        {"x not matching y", DSAPrivate("FIPS", 512, kP, kQ, kG, kY, "1234"), 0},
        // Signing draws k below q: with no such k it must give up, not spin.
        {"q = 0", DSAPrivate("BAD", 512, kP, "0", kG, kY, kX), 0},
        {"q = 1", DSAPrivate("BAD", 512, kP, "1", kG, kY, kX), 0},
        {"p = 0", DSAPrivate("BAD", 512, "0", kQ, kG, kY, kX), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SelfTest signs with x and verifies with y, so x = 1234 beside the y of another x gives 0
        // even though every number on its own is acceptable.
        EXPECT_EQ(row.key.SelfTest(), row.expected);
    }
}

// A q far below 2^160 must still give k in 1..q-1 without drawing for ages.
TEST(DsaPrivate, SigningWithASmallQEnds) {
    // p = 23, q = 11, g = 4, x = 5, y = 4^5 mod 23 = 12.
    const DSAPrivate small("SMALL", 0, "17", "b", "4", "c", "5");
    RandomGenerator generator{BigNum(11)};
    for (int i = 0; i < 20; ++i) {
        const DSASignature signature = small.Sign("1f", generator);
        EXPECT_STREQ(signature.KeyName().GetString(), "SMALL");
        EXPECT_TRUE(signature.R() < BigNum(11));
        EXPECT_TRUE(signature.S() < BigNum(11));
        // Numbers this small can give a zero, which Verify refuses. With k = 3, r is 4^3 mod 23 =
        // 18, and 18 mod 11 = 7; taking the digest 1f as 31, 31 + 5 * 7 = 66 is a multiple of 11,
        // so s = 0.
        if (signature.R() > BigNum(0) && signature.S() > BigNum(0)) {
            EXPECT_EQ(small.Verify("1f", signature), 1);
        }
    }
}

// Reports an error and leaves the buffer alone, so code that ignored the result would go on with
// bytes that nobody drew.
int FailingSource(void*, size_t) { return EIO; }

TEST(DsaPrivate, AFailedRandomSourceSignsNothing) {
    // The hook is global. It must be set before the generator is built and stay in place through
    // every call that draws, which is why the results are collected first and compared later.
    zqplat::detail::SetCryptoRandomHookForTests(FailingSource);
    RandomGenerator generator;
    const DSAPrivate key = FipsPrivate();
    const DSASignature signature = key.Sign(kAbcDigest, generator);
    DSAPrivate pair("NEW", 512, kP, kQ, kG, "0", "0");
    pair.GenerateKeyPair(generator);
    const DSAParams params(generator, 512);
    const int selfTest = key.SelfTest();
    // Takes the hook out before the first expectation, so later tests get the real source back
    // whatever the comparisons give.
    zqplat::detail::SetCryptoRandomHookForTests(nullptr);

    // The key name is missing too: a failed Sign returns an empty signature, which matches no
    // named key, and not one with a name and zero numbers.
    EXPECT_STREQ(signature.ToText().GetString(), "DSASIG::0:0");
    EXPECT_EQ(Hex(pair.X()), "0");
    EXPECT_EQ(Hex(pair.Y()), "0");
    EXPECT_EQ(params.Bits(), 0);
    EXPECT_EQ(selfTest, 0);
}

TEST(DsaParams, GenerationRefusesOtherLengths) {
    RandomGenerator generator{BigNum(64)};
    // 448 is too short, 513 and 608 are no multiples of 64, and 1088 = 17 * 64 is a multiple but
    // too long. A refusal leaves the whole set at zero and not partly filled.
    for (int bits : {0, 448, 513, 576 + 32, 1088}) {
        SCOPED_TRACE(bits);
        const DSAParams params(generator, bits);
        EXPECT_EQ(params.Bits(), 0);
        EXPECT_EQ(Hex(params.P()), "0");
        EXPECT_EQ(Hex(params.Q()), "0");
        EXPECT_EQ(Hex(params.G()), "0");
    }
}

TEST(DsaKeys, CopiesCarryEverything) {
    DSAPublic target;
    target.Assign(FipsPublic("KIVA"));
    EXPECT_STREQ(target.Name().GetString(), "KIVA");
    EXPECT_EQ(target.Bits(), 512);
    EXPECT_EQ(Hex(target.P()), kP);
    EXPECT_EQ(Hex(target.Q()), kQ);
    EXPECT_EQ(Hex(target.G()), kG);
    EXPECT_EQ(Hex(target.Y()), kY);

    const DSAPublic fromParams(DSAParams(512, kP, kQ, kG));
    // Parameters carry neither a name nor a y, so a key made from them starts with an empty name
    // and y = 0.
    EXPECT_STREQ(fromParams.Name().GetString(), "");
    EXPECT_EQ(Hex(fromParams.Y()), "0");
    EXPECT_EQ(Hex(fromParams.G()), kG);
}

std::string Printed(void (*print)(std::FILE*, const void*), const void* key) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    print(out, key);
    // The buffer and its length are only final once the stream is closed, so the string is built
    // after this; the buffer then belongs to the caller and has to be freed.
    std::fclose(out);
    std::string result(text, length);
    std::free(text);
    return result;
}

TEST(DsaKeys, PrintAsSource) {
    const DSAPrivate key("KIVA", 64, "17", "B", "4", "9", "5");
    // A void pointer must be cast back to the type it came from. The key is therefore converted to
    // DSAPublic before it is passed, matching the cast inside the lambda.
    const std::string publicText = Printed(
        [](std::FILE* out, const void* k) { static_cast<const DSAPublic*>(k)->PrintAsSource(out); },
        static_cast<const DSAPublic*>(&key));
    // The bit count is printed as it was given, 64, although p is only 0x17; the numbers come out
    // in the normal form, so "B" turns into "b".
    EXPECT_EQ(publicText,
              "DSAPublic dsaPublicKeyKIVA(\n"
              "    \"KIVA\",\n"
              "    64,\n"
              "    \"17\",\n"
              "    \"b\",\n"
              "    \"4\",\n"
              "    \"9\"\n"
              "    );\n");
    const std::string privateText = Printed(
        [](std::FILE* out, const void* k) { static_cast<const DSAPrivate*>(k)->PrintAsSource(out); }, &key);
    EXPECT_EQ(privateText,
              "DSAPrivate dsaPrivateKeyKIVA(\n"
              "    \"KIVA\",\n"
              "    64,\n"
              "    \"17\",\n"
              "    \"b\",\n"
              "    \"4\",\n"
              "    \"9\",\n"
              "    \"5\"\n"
              "    );\n");
    const DSAPrivate unnamed("", 64, "17", "B", "4", "9", "5");
    EXPECT_EQ(Printed([](std::FILE* out, const void* k) { static_cast<const DSAPrivate*>(k)->PrintAsSource(out); },
                      &unnamed),
              "")
        << "a private key without a name writes nothing";
}

}  // namespace
