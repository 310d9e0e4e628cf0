// The key table of the console's password prompt: what each key typed at the
// terminal does to the password and what the terminal shows for it.
//
//   key                          effect                         echo
//   CR or LF                     the password is complete       "\n"
//   Ctrl-C (3)                   the question is cancelled      nothing
//   Ctrl-Z (26)                  the input is given up          nothing
//   Ctrl-D (4), end of input     the input has ended            nothing
//   Backspace (8), DEL (127),    the last character goes        "\b \b"
//   ESC [ D, ESC O D (Left),     (ignored when there is none)   (nothing)
//   ESC [ 3 ~ (Delete)
//   ESC alone                    ignored                        nothing
//   any other escape sequence    ignored                        bell, once
//   any other byte               appended, while fewer than     "*"
//                                127 are stored; else refused   bell
//
// An ESC followed, within a moment, by anything but '[' or 'O' is a lone ESC,
// and the byte after it is a key of its own (Alt-key combinations type as
// the plain key).
#pragma once

#include <string>

namespace zqplat {
class RawTerminal;
}

// What ReadPasswordKeys ended with.
enum class PasswordInput {
    kEntered,    // Enter: the password is set
    kCancelled,  // Ctrl-C: unchanged; the key the terminal would have made an interrupt
    kGivenUp,    // Ctrl-Z: the password is unchanged
    kEnded,      // Ctrl-D or the end of the terminal's input: unchanged
};

// The longest password the prompt takes, in bytes.
constexpr int kMaxPasswordLength = 127;

// Reads keys from the raw terminal by the table above, echoing to it. Only
// on kEntered is password replaced, by the bytes typed, unconverted.
PasswordInput ReadPasswordKeys(zqplat::RawTerminal& terminal, std::string& password);
