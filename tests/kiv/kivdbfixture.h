// Database fixtures for the package database tests: records as XML text,
// documents written as files and loaded through the database's own reader,
// and the outside checks on what a save left on disk.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/cclibrary.h"
#include "foundation/ccstring.h"
#include "kiv/installer.h"
#include "kiv/kivconfig.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivregistry.h"
#include "kiv/kivresult.h"
#include "kiv/transfs.h"
#include "platform/pathmap.h"
#include "platform/process.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"
#include "support/xmlsink.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace kivtest {

// One record: Name and Version, then whatever more holds (already XML).
inline std::string Pkg(const std::string& name, const std::string& version,
                       const std::string& more = "") {
    return "<KIVHeader><Name>" + name + "</Name><Version>" + version + "</Version>" + more +
           "</KIVHeader>\n";
}

// A Files element with one File per path; each sum is the path's own text
// padded, so that two files never share one.
inline std::string Files(std::initializer_list<std::string> paths, const std::string& mode = "644") {
    std::string out = "<Files>";
    for (const std::string& path : paths) {
        out += "<File><Name>" + path + "</Name><SHASum>sum-" + path + "</SHASum><Mode>" + mode +
               "</Mode></File>";
    }
    return out + "</Files>";
}

inline std::string Document(const std::string& records) {
    return "<KIVHeaderSet>\n" + records + "</KIVHeaderSet>\n";
}

// A header that owns the tree parsed from xml.
inline void MakeHeader(KIVHeader& header, const std::string& xml) {
    XmlParser parser;
    parser.Parse(xml.c_str(), -1);
    header.Adopt(parser.TakeDocument());
    ASSERT_NE(header.GetRoot(), nullptr) << xml;
}

// The tree as the writer prints it: two trees that print alike are alike.
inline std::string Written(const XmlNode* node) {
    if (node == nullptr) return "null";
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(node, &sink, 0), 0);
    return sink.Text().GetString();
}

// Whether xmllint, an outside parser, reads the file as well-formed XML.
inline bool XmllintAccepts(const std::string& hostPath) {
    return zqplat::RunProcess("xmllint --noout \"" + hostPath + "\"", zqplat::EnvironmentEntries(),
                              true) == 0;
}

class DatabaseTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        // The first call of the platform layer builds the machine's skeleton.
        CCString path;
        ASSERT_EQ(KIVConfig::GetFilePath(KIV_DATABASE_FILE, path), 0);
        databasePath_ = path.GetString();
        zqplat::ToHostPath(databasePath_);
    }

    // The Windows text and the host path of zqokiv.db.
    const std::string& DatabasePath() const { return databasePath_; }
    std::string DatabaseHostPath() const { return HostPath("drive_c/Windows/zqokiv.db"); }

    void WriteDatabaseFile(const std::string& content) const {
        WriteHostFile("drive_c/Windows/zqokiv.db", content);
    }

    // Loads the document made of records into db through a file, as the
    // installed database reads zqokiv.db.
    void Load(KIVDatabase& db, const std::string& records) const {
        WriteHostFile("fixture.xml", Document(records));
        int fd = ::open(HostPath("fixture.xml").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(db.LoadFromFile(fd), 0);
        ::close(fd);
    }

    // Adds records (XML) to zqokiv.db.
    void AddRecords(const std::string& records) const {
        KIVInstalledDatabase database;
        KIVDatabase extra(false);
        Load(extra, records);
        ASSERT_EQ(database.AddAll(extra), 0);
        ASSERT_EQ(database.Commit(), 0);
    }

    // Installs a package file and records it in zqokiv.db, as an install
    // transaction would; prepare may set scripts on its record first.
    void InstallAndRecord(const std::string& packageFile,
                          const std::function<void(Installer&)>& prepare = {}) const {
        Installer installer(packageFile.c_str());
        Transfs transfs;
        KIVResultList results;
        ASSERT_EQ(installer.InstallFiles(transfs, results), 0);
        ASSERT_EQ(transfs.Commit(), 0);
        if (prepare) prepare(installer);
        KIVInstalledDatabase database;
        ASSERT_EQ(database.AddPackage(installer), 0);
        ASSERT_EQ(database.Commit(), 0);
    }

    // Saves db into a host file and gives its bytes.
    std::string Saved(KIVDatabase& db, const char* name = "saved.xml") const {
        const std::string path = HostPath(name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(db.SaveToFile(fd), 0);
        ::close(fd);
        return zqtest::ReadHostFile(path);
    }

private:
    std::string databasePath_;
};

// A package file built by tests/data/kiv/payload/make-fixtures.sh.
inline std::string PayloadFile(const char* name) { return std::string(ZQ_TEST_DATA_DIR "/kiv/payload/") + name; }

// The package manager started over the machine, its install root
// C:\Program Files\X, where the payload packages put their doc tree.
class InstallRootTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the library start writes
        // nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        CCLibraryStart();
        KIVRegistry registry;
        ASSERT_EQ(registry.SetValue("ODXROOT", "C:\\Program Files\\X"), 0);
    }
    void TearDown() override { CCLibraryStop(); }

public:
    // The host path of a file below the installed doc directory.
    std::string Doc(const std::string& relative) const { return HostPath("drive_c/Program Files/X/doc/" + relative); }
};

// The version of the record that a lookup attached, "none" without one.
inline std::string VersionOf(const KIVHeader& header) {
    const char* version = header.GetRoot() != nullptr ? header.GetVersion() : nullptr;
    return version != nullptr ? version : "none";
}

}  // namespace kivtest
