// Windows integration of one run: the program group (Common Programs folder)
// with its shortcuts, the internet shortcut, the product's registry values
// and the uninstall entry, and their removal (also of what older installers
// of the product left).
//
// Every operation reports failures only in the log and never stops the next
// step; every registry key opened is closed before returning.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "platform/registry.h"
#include "setup/runrecord.h"

struct RunFacts;

// Closes a registry key on every path out.
struct RegistryKey {
    HKEY key = nullptr;
    RegistryKey() = default;
    ~RegistryKey() {
        if (key != nullptr) RegCloseKey(key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
};

// The value's text into buffer (size bytes, always terminated); false when
// the key or value cannot be read (buffer then empty).
bool ReadRegistryString(HKEY root, const char* subkey, const char* value, char* buffer, uint32_t size);

class WindowsIntegration {
public:
    // facts must outlive the object: the directories, versions, texts and
    // the log come from it.
    explicit WindowsIntegration(const RunFacts& facts) : facts(facts) {}
    WindowsIntegration(const WindowsIntegration&) = delete;
    WindowsIntegration& operator=(const WindowsIntegration&) = delete;

    void ListProgramGroups(CCStringList& groups);
    void SetProgramGroup(const char* name);
    // url: the product's address, for the internet shortcut.
    // False when the product key's values could not be written.
    bool CreateShortcuts(const char* url);
    void SetupShortcut(const char* folder, const char* target, const char* arguments, const char* name,
                       const char* icon);
    void CreateUrlFile(const char* url, const char* file);
    int RemoveOldProgramGroup();
    static CCPath UrlFilePath();
    bool RemoveUrlFile();
    // ERROR_SUCCESS when the product's keys and its uninstall entry are
    // gone (or were never there), else the first registry failure (logged).
    int32_t RemoveRegistryEntries();
    bool FindInstallShieldEntry(CCString& name);
    void RemoveInstallShieldFolder(const char* keyName);
    // False when the hive could not be written (logged; the first such
    // code of the run is kept in writeFault).
    bool WriteRegistryValues(const char* keyPath, CCStringList& names, CCStringList& values);
    bool WriteUninstallEntry(const char* displayName, const char* uninstallString, const char* icon);
    // The registry's code of the first write of values that failed, or
    // ERROR_SUCCESS.
    int32_t WriteFault() const { return writeFault; }

    // The Common Programs folder of the machine; empty when unknown.
    void CommonProgramsFolder(CCString& folder);

    const CCString& ProgramGroup() const { return ccsProgramGroup; }

    // What the completion of an upgrade replaces, saved before it starts:
    // the product's registry values, the uninstall entry, the files of the
    // recorded program group and the internet shortcut.
    void SavePrevious();
    // The roll-back's share: removes the entries, shortcuts and internet
    // shortcut the completion wrote and puts the saved ones back. Nothing
    // when SavePrevious never ran. Failures are logged.
    void RestorePrevious();
    // What SavePrevious took, for the run's record; and the same from the
    // record of a killed run, whose roll-back this run carries on.
    const PreviousIntegration& Saved() const { return saved; }
    void ResumeSaved(const PreviousIntegration& previous) { saved = previous; }

private:
    PreviousIntegration saved;
    // Deletes the three shortcuts in folder, then the folder when empty.
    void RemoveShortcutsIn(const CCPath& folder);
    // Deletes the three shortcuts in folder: false when one stays.
    bool RemoveShortcutFiles(const CCPath& folder);

private:
    // The tests' access class sets a step's state directly.
    friend class InstallationTestAccess;
    const RunFacts& facts;
    // The program group's name: install.ini's first package name unless a
    // front-end asked for another.
    CCString ccsProgramGroup;
    int32_t writeFault = ERROR_SUCCESS;
};
