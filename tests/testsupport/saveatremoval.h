// A user's save by rename-over (the way editors save: a new file written
// beside, then renamed over the name) landing at a chosen moment of a
// checked removal (zqplat::RemoveCheckedAt): just before the entry is
// renamed aside, where a check followed by an unlink by name would lose
// the save, or just after.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/directoryhandle.h"

namespace zqtest {

class SaveAtRemoval {
public:
    using Moment = zqplat::detail::RemovalMoment;

    // Armed for the entry name, once, until destroyed.
    SaveAtRemoval(std::string name, Moment moment, std::string text = "user") {
        State& state = Armed();
        state = State{std::move(name), moment, std::move(text), false};
        zqplat::detail::SetRemoveCheckedHookForTests(&Save);
    }
    ~SaveAtRemoval() {
        zqplat::detail::SetRemoveCheckedHookForTests(nullptr);
        Armed() = State{};
    }
    SaveAtRemoval(const SaveAtRemoval&) = delete;
    SaveAtRemoval& operator=(const SaveAtRemoval&) = delete;

    // Whether the save was made.
    bool Saved() const { return Armed().saved; }

private:
    struct State {
        std::string name;
        Moment moment = Moment::Before;
        std::string text;
        bool saved = false;
    };
    static State& Armed() {
        static State state;
        return state;
    }
    static void Save(int directory, const std::string& name, Moment moment) {
        State& state = Armed();
        if (state.saved || name != state.name || moment != state.moment) return;
        const std::string temporary = name + ".saving";
        const int fd = ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const bool written = ::write(fd, state.text.data(), state.text.size()) ==
                             static_cast<ssize_t>(state.text.size());
        ::close(fd);
        state.saved = written && ::renameat(directory, temporary.c_str(), directory, name.c_str()) == 0;
    }
};

}  // namespace zqtest
