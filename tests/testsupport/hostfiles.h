// Looks at host files directly, beneath the platform layer, so that a test
// can check what the code under test really left on disk.
#pragma once

#include <map>
#include <string>

namespace zqtest {

// The whole content of a host file, byte for byte; empty when it cannot be
// read.
std::string ReadHostFile(const std::string& hostPath);

// Whether anything stands at a host path; a dangling symbolic link counts.
bool HostExists(const std::string& hostPath);

// Everything below a host directory: each relative path (a directory's
// with a trailing '/') with its content (empty for a directory).
std::map<std::string, std::string> TreeOf(const std::string& hostDir);

}  // namespace zqtest
