// Reading and preparing HKEY_LOCAL_MACHINE of the test's machine through
// the platform's Win32 calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry.h"

namespace zqtest {

// A text value, or "<missing>". Every text the installer writes is REG_SZ
// whose length counts the terminating zero.
inline std::string RegistryText(const std::string& key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<missing>";
    char buffer[2048] = {};
    uint32_t size = sizeof buffer - 1;
    uint32_t type = 0;
    const int32_t code =
        RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    RegCloseKey(handle);
    if (code != ERROR_SUCCESS) return "<missing>";
    EXPECT_EQ(REG_SZ, type) << name;
    EXPECT_EQ(std::strlen(buffer) + 1, size) << name << ": the length counts the terminating zero";
    return buffer;
}

inline bool KeyExists(const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// Creates the key and, when a name is given, sets that REG_SZ value.
inline void MakeKey(const std::string& key, const char* name = nullptr, const char* value = nullptr) {
    HKEY handle = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &handle, &disposition));
    if (name != nullptr) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(value),
                                                static_cast<uint32_t>(std::strlen(value) + 1)));
    }
    RegCloseKey(handle);
}

}  // namespace zqtest
