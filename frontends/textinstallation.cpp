// The console primitives of the text front-end: output in layouts, line and
// password input, the pause, the licence pager and the progress meters.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringDecoder>
#include <QTextStream>
#include <QtGlobal>

#include <cstdio>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/progress.h"
#include "frontends/textinstallation.h"
#include "platform/pendinginput.h"
#include "platform/terminal.h"
#include "setup/passwordkeys.h"

namespace {

constexpr const char* kUnknownText = "__unknown_string_id__";
// Bytes of a typed line that count; the rest of a longer line is dropped.
constexpr size_t kMaxLineBytes = 2047;
// The licence is shown in pieces of at most this many bytes (a line, or a
// part of a longer one), with a pause after every kLicensePage pieces.
constexpr int kLicenseChunkBytes = 99;
constexpr int kLicensePage = 21;

// Line breaks before and after a text, by layout code.
struct Layout {
    const char* before;
    const char* after;
};
constexpr Layout kLayouts[] = {
    {"", ""},          // 0 (and any code not listed)
    {"\n", ""},        // 1
    {"\n\n", ""},      // 2
    {"\n", "\n"},      // 3
    {"\n\n", "\n"},    // 4
    {"\n", "\n\n"},    // 5
    {"\n\n", "\n\n"},  // 6
    {"", "\n"},        // 7
    {"", "\n\n"},      // 8
};

}  // namespace

void TextInstallation::ReportAssertion(const char* condition, int line) {
    qWarning("ASSERT: \"%s\" in %s (%d)", condition, "textinstallation", line);
}

bool TextInstallation::SameAnswer(const QString& answer, const QString& text) {
    if (answer.size() != text.size()) return false;
    for (qsizetype i = 0; i < answer.size(); ++i) {
        char16_t a = answer[i].unicode();
        char16_t b = text[i].unicode();
        if (a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

TextInstallation::TextInstallation(CommandLine* commandLine)
    : Installation(commandLine),
      ptrUtf8Codec(std::make_unique<QStringDecoder>(QStringDecoder::Utf8)),
      // The locale's encoding is UTF-8 on this system.
      ptrLocaleCodec(std::make_unique<QStringDecoder>(QStringDecoder::System)),
      ptrConsole(std::make_unique<QTextStream>(stdout, QIODevice::WriteOnly)) {}

TextInstallation::~TextInstallation() {
    FlushOutput();
}

QString TextInstallation::DecodeUtf8(const char* text) {
    QString decoded = ptrUtf8Codec->decode(QByteArrayView(text ? text : ""));
    ptrUtf8Codec->resetState();
    return decoded;
}

QString TextInstallation::DecodeLocal(const char* text) {
    QString decoded = ptrLocaleCodec->decode(QByteArrayView(text ? text : ""));
    ptrLocaleCodec->resetState();
    return decoded;
}

QString TextInstallation::Text(const char* key) {
    CCString text;
    LoadString(text, key, GetLocPath());
    return DecodeUtf8(text.GetString());
}

QString TextInstallation::Label(const char* key) { return Text(key) + QStringLiteral(" "); }

void TextInstallation::Write(const QString& text) {
    *ptrConsole << text;
    // The stream writes through standard output's own buffer, so writes of
    // both kinds keep their order.
    ptrConsole->flush();
}

void TextInstallation::WriteBytes(const char* text) {
    std::string shown = text ? text : "";
    for (char& c : shown) {
        // Names and items come from package data and from files: a control
        // character could drive the terminal.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
    }
    ptrConsole->flush();
    fputs(shown.c_str(), stdout);
}

void TextInstallation::FlushOutput() {
    ptrConsole->flush();
    fflush(stdout);
}

QString TextInstallation::Printable(const char* text) {
    QString decoded = DecodeUtf8(text);
    for (QChar& c : decoded) {
        char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t') || (u >= 0x7f && u < 0xa0)) c = QLatin1Char('?');
    }
    return decoded;
}

void TextInstallation::WriteItems(CCDelimitedStringList& items, bool decode) {
    for (int i = 0; i < items.Length(); ++i) {
        const char* item = items.GetAt(i);
        Write(QStringLiteral("\t"));
        if (decode) {
            Write(Printable(item));
        } else {
            WriteBytes(item);
        }
        Write(QStringLiteral("\n"));
    }
}

void TextInstallation::ShowStatus(const char* key, int layout) {
    CCString text;
    LoadString(text, key, GetLocPath());
    if (text.Compare(kUnknownText) == 0) {
        ReportAssertion("!(_stricmp(ccsValue.GetPointer(),\"__unknown_string_id__\") == 0)", __LINE__);
    }
    ShowText(text, layout);
}

void TextInstallation::ShowText(const CCString& text, int layout) {
    const Layout& breaks = (layout >= 1 && layout <= 8) ? kLayouts[layout] : kLayouts[0];
    Write(QString::fromLatin1(breaks.before) + DecodeUtf8(text.GetString()) + QString::fromLatin1(breaks.after));
}

void TextInstallation::ReadLine(QString& answer) {
    answer.clear();
    if (inputEnded_) return;
    FlushOutput();
    zqplat::DiscardPendingInput();
    std::string line;
    for (;;) {
        int byte = zqplat::ReadInputByte(zqplat::kStandardInput);
        if (byte < 0) {
            inputEnded_ = true;
            break;
        }
        if (byte == '\n') break;
        if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(byte));
    }
    // Text typed ahead never answers the next question.
    zqplat::DiscardPendingInput();
    if (!line.empty()) answer = DecodeLocal(line.c_str());
}

int TextInstallation::ReadPassword(CCString& password) {
    if (inputEnded_) return -1;
    FlushOutput();
    std::string typed;
    PasswordInput input;
    {
        zqplat::RawTerminal terminal;
        input = ReadPasswordKeys(terminal, typed);
    }
    switch (input) {
        case PasswordInput::kEntered:
            password = typed.c_str();
            typed.assign(typed.size(), '\0');
            return 0;
        case PasswordInput::kCancelled:
            // The raw mode made Ctrl-C a key. Passed on, with the terminal
            // back in its own mode, as the interrupt that cancels every
            // other question: the run then ends as there.
            zqplat::RaiseInterrupt();
            inputEnded_ = true;
            return -1;
        case PasswordInput::kEnded:
            inputEnded_ = true;
            return -1;
        case PasswordInput::kGivenUp:
            break;
    }
    return -1;
}

void TextInstallation::PromptPassword(CCString& password, const char* prePromptKey, const char* labelKey) {
    if (labelKey == nullptr) ReportAssertion("false", __LINE__);
    auto prompt = [&] {
        if (prePromptKey != nullptr) ShowStatus(prePromptKey, 8);
        if (labelKey != nullptr) {
            ShowStatus(labelKey, 0);
            Write(QStringLiteral(" "));
        }
    };
    prompt();
    while (ReadPassword(password) != 0) {
        if (inputEnded_) return;
        ShowStatus("SID_INVALID_CHARACTER_IN_PASSWORD", 5);
        prompt();
    }
}

void TextInstallation::PressEnterToContinue() {
    ShowStatus("SID_ENTER_TO_CONTINUE", 3);
    FlushOutput();
    zqplat::DiscardPendingInput();
    if (inputEnded_) return;
    // The whole line: on a terminal the rest would be dropped by the next
    // question anyway, and answers fed through a pipe stay one per line.
    for (;;) {
        int byte = zqplat::ReadInputByte(zqplat::kStandardInput);
        if (byte < 0) {
            inputEnded_ = true;
            return;
        }
        if (byte == '\n') return;
    }
}

void TextInstallation::AskChoices(std::initializer_list<const char*> choiceKeys, QString& answer) {
    Write(QStringLiteral(" "));
    ShowStatus("SID_OPAREN", 0);
    bool first = true;
    for (const char* key : choiceKeys) {
        if (!first) ShowStatus("SID_DIVIDER", 0);
        first = false;
        ShowStatus(key, 0);
    }
    ShowStatus("SID_CPAREN", 0);
    Write(QStringLiteral(" "));
    ReadLine(answer);
}

int TextInstallation::AskYesNo(const std::function<void()>& prompt) {
    const QString yes = Text("SID_YES");
    const QString no = Text("SID_NO");
    for (;;) {
        prompt();
        QString answer;
        AskChoices({"SID_YES", "SID_NO"}, answer);
        if (SameAnswer(answer, yes)) return 1;
        if (SameAnswer(answer, no) || inputEnded_) return 0;
    }
}

int TextInstallation::ShowLicense() {
    FILE* license = CCOpenFile(GetLicensePath(), "r");
    if (license == nullptr) {
        Log("Unable to open license agreement: %s;Install failure\n", GetLicensePath());
        return 0;
    }
    ShowStatus("SID_SHOW_LICENSE1", 7);
    ShowStatus("SID_SHOW_LICENSE2", 7);
    ShowStatus("SID_SHOW_LICENSE3", 8);
    PressEnterToContinue();

    // One decoder for the whole text: a character split between two pieces
    // is shown whole with the second.
    QStringDecoder decoder(QStringDecoder::Utf8);
    char chunk[kLicenseChunkBytes + 1];
    int shown = 0;
    while (fgets(chunk, sizeof chunk, license) != nullptr) {
        Write(decoder.decode(QByteArrayView(chunk)));
        if (++shown % kLicensePage == 0) PressEnterToContinue();
    }
    fclose(license);
    return AskYesNo([&] { ShowStatus("SID_ACCEPT_LICENSE", 2); });
}

std::unique_ptr<TextProgressSink> TextInstallation::NewMeter() {
    FlushOutput();
    auto meter = std::make_unique<TextProgressSink>(stdout);
    ptrMeter = meter.get();
    return meter;
}

void TextInstallation::NewRunMeter() {
    // The run object owns the meter from here on.
    SetProgress(NewMeter().release());
}
