// The command line main builds, from words given as a test spells them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ccstringlist.h"
#include "setup/commandline.h"

// words[0] is the program. The command line copies what it keeps, so the
// words may go once it is made.
inline std::unique_ptr<CommandLine> BuildCommandLine(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    CCDelimitedStringList valid;
    valid.Split(kValidOptions, ";");
    CCDelimitedStringList withValue;
    withValue.Split(kValueOptions, ";");
    return std::make_unique<CommandLine>(static_cast<int>(words.size()), argv.data(), valid, withValue);
}
