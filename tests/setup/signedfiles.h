// Signed files for the trust check and the update driver, made by OpenSSL's
// command line, never by our own signing code: key pairs from `openssl
// genpkey` (1024-bit p, 160-bit q), signatures from `openssl dgst -sha1
// -sign`, r and s read back with `openssl asn1parse`.
//
// The build tree holds the private halves of the two keys the test program
// trusts as its built-in "KIVA" and "KIVB" (scripts/dsakeys.py, linked in
// place of the program's own key unit): TestKey("KIVA").
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dsa.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/scriptserver.h"

namespace setuptest {

// Writes a host file byte for byte; fails the test when it cannot.
inline void WriteBytes(const std::string& hostPath, const std::string& content) {
    std::ofstream file(hostPath, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << hostPath;
}

// The PEM file of a built-in test key's private half.
inline std::string TestKey(const std::string& name) { return std::string(ZQ_TEST_KEY_DIR) + "/" + name + ".pem"; }

// A fresh key pair in pemHost (PKCS#8, private half).
inline void MakeKeyPair(const std::string& pemHost) {
    const std::string params = pemHost + ".params";
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                                   "dsa_paramgen_bits:1024", "-pkeyopt", "dsa_paramgen_q_bits:160", "-quiet", "-out", params},
                                  nullptr),
              0)
        << "openssl must be installed";
    ASSERT_EQ(zqtest::RunHostTool({"openssl", "genpkey", "-paramfile", params, "-out", pemHost}, nullptr), 0);
}

// Key pairs of the test program's own (not built in), made on first use in
// a directory outside every test's system root; Remove at the end of a
// suite that made them.
class SuiteKeys {
public:
    static const std::string& Dir() {
        static const std::string dir = [] {
            char pattern[] = "/tmp/zq-setupkeys-XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made != nullptr ? made : "");
        }();
        return dir;
    }
    static std::string Pem(const std::string& name) {
        const std::string pem = Dir() + "/" + name + ".pem";
        std::filesystem::create_directories(Dir());
        if (!std::filesystem::exists(pem)) MakeKeyPair(pem);
        return pem;
    }
    static void Remove() { std::filesystem::remove_all(Dir()); }
};

// The public half of a key file under the name.
inline DSAPublic PublicKey(const std::string& pemHost, const char* name) {
    std::string out;
    EXPECT_EQ(zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_SCRIPTS_DIR "/dsakeys.py", "--numbers", pemHost}, &out),
              0);
    std::istringstream fields(out);
    std::string p, q, g, y;
    fields >> p >> q >> g >> y;
    EXPECT_FALSE(y.empty()) << out;
    return DSAPublic(name, 1024, p.c_str(), q.c_str(), g.c_str(), y.c_str());
}

// The INTEGER values `openssl asn1parse` lists, in order.
inline std::vector<std::string> AsnIntegers(const std::string& listing) {
    std::vector<std::string> values;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("prim: INTEGER") == std::string::npos) continue;
        std::string value = line.substr(line.rfind(':') + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        values.push_back(value);
    }
    return values;
}

// The signature line ";DSASIG:<name>:<r>:<s>\n" of the content file's bytes
// under the key; the DER signature is left in contentHost + ".sig".
inline std::string SignatureLine(const std::string& pemHost, const std::string& name, const std::string& contentHost) {
    const std::string der = contentHost + ".sig";
    EXPECT_EQ(zqtest::RunHostTool({"openssl", "dgst", "-sha1", "-sign", pemHost, "-out", der, contentHost}, nullptr),
              0);
    std::string listing;
    EXPECT_EQ(zqtest::RunHostTool({"openssl", "asn1parse", "-inform", "DER", "-in", der}, &listing), 0);
    const std::vector<std::string> rs = AsnIntegers(listing);
    EXPECT_EQ(rs.size(), 2u) << listing;
    if (rs.size() != 2) return "";
    return ";DSASIG:" + name + ":" + rs[0] + ":" + rs[1] + "\n";
}

// Writes outHost: the signature line of content under the key, then content.
inline void WriteSigned(const std::string& pemHost, const std::string& name, const std::string& content,
                        const std::string& outHost) {
    const std::string plain = outHost + ".content";
    WriteBytes(plain, content);
    WriteBytes(outHost, SignatureLine(pemHost, name, plain) + content);
}

// Signs an existing file in place.
inline void SignInPlace(const std::string& pemHost, const std::string& name, const std::string& fileHost) {
    WriteSigned(pemHost, name, zqtest::ReadHostFile(fileHost), fileHost);
}

}  // namespace setuptest
