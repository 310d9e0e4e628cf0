#include "setup/passwordkeys.h"

#include "platform/terminal.h"

namespace {

// How long the rest of an escape sequence may take to follow its ESC. A
// terminal sends a sequence in one write, so its bytes are normally there at
// once; the wait covers slow links, and a lone ESC costs only this pause.
constexpr int kSequenceWaitMs = 50;
// Parameter and intermediate bytes kept of a control sequence; a longer one
// is still read to its end, and rings.
constexpr size_t kMaxSequenceParameters = 8;

constexpr int kNone = -3;  // no key held back

class PasswordReader {
public:
    explicit PasswordReader(zqplat::RawTerminal& terminal) : terminal_(terminal) {}

    PasswordInput Read(std::string& password) {
        for (;;) {
            int key = NextKey(-1);
            switch (key) {
            case '\r':
            case '\n':
                terminal_.Write("\n");
                password = typed_;
                return PasswordInput::kEntered;
            case 3:
                return PasswordInput::kCancelled;
            case 26:
                return PasswordInput::kGivenUp;
            case 4:
            case zqplat::RawTerminal::kEnd:
                return PasswordInput::kEnded;
            case 8:
            case 127:
                Erase();
                break;
            case 27:
                if (!Escape()) return PasswordInput::kEnded;
                break;
            default:
                Append(static_cast<char>(key));
                break;
            }
        }
    }

private:
    int NextKey(int timeoutMs) {
        if (heldBack_ != kNone) {
            int key = heldBack_;
            heldBack_ = kNone;
            return key;
        }
        return terminal_.ReadKey(timeoutMs);
    }

    void Erase() {
        if (typed_.empty()) return;
        typed_.pop_back();
        terminal_.Write("\b \b");
    }

    void Append(char byte) {
        // A NUL would end the password text early, silently dropping what
        // follows it: refused like a key past the limit.
        if (byte == '\0' || typed_.size() >= static_cast<size_t>(kMaxPasswordLength)) {
            terminal_.Write("\a");
            return;
        }
        typed_.push_back(byte);
        terminal_.Write("*");
    }

    // After an ESC: false when the input ended inside the sequence.
    bool Escape() {
        int next = NextKey(kSequenceWaitMs);
        switch (next) {
        case zqplat::RawTerminal::kTimeout:
            return true;  // a lone ESC
        case zqplat::RawTerminal::kEnd:
            return false;
        case '[':
            return ControlSequence();
        case 'O': {
            int final = NextKey(kSequenceWaitMs);
            if (final == zqplat::RawTerminal::kEnd) return false;
            if (final == 'D') {
                Erase();
            } else {
                terminal_.Write("\a");
            }
            return true;
        }
        default:
            // A lone ESC, then a key of its own.
            heldBack_ = next;
            return true;
        }
    }

    // ESC '[', parameters and intermediates (0x20-0x3F), one final byte
    // (0x40-0x7E).
    bool ControlSequence() {
        std::string parameters;
        bool tooLong = false;
        for (;;) {
            int byte = NextKey(kSequenceWaitMs);
            if (byte == zqplat::RawTerminal::kEnd) return false;
            if (byte >= 0x20 && byte <= 0x3F) {
                if (parameters.size() < kMaxSequenceParameters) {
                    parameters.push_back(static_cast<char>(byte));
                } else {
                    tooLong = true;
                }
                continue;
            }
            bool left = !tooLong && parameters.empty() && byte == 'D';
            bool del = !tooLong && parameters == "3" && byte == '~';
            if (left || del) {
                Erase();
            } else {
                // Another key's sequence, or one cut short (a timeout or a
                // byte that cannot end it, which is dropped with it).
                terminal_.Write("\a");
            }
            return true;
        }
    }

    zqplat::RawTerminal& terminal_;
    std::string typed_;
    int heldBack_ = kNone;
};

}  // namespace

PasswordInput ReadPasswordKeys(zqplat::RawTerminal& terminal, std::string& password) {
    return PasswordReader(terminal).Read(password);
}
