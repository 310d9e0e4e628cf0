// The text front-end: the run object of a console run (-text, -t) and of the
// help screen. It asks every question of an install, upgrade or uninstall on
// the console where the plain Installation answers from the command line;
// the runs themselves stay Installation's, which reach the questions through
// the virtual operations.
//
// Console. Messages are shown by key (ShowStatus) in one of nine layouts of
// line breaks; every text goes to standard output in the order of the calls,
// and all output is out before any input is read. Answers come line by line
// from standard input (ReadLine); password keys come from the terminal,
// unechoed (ReadPassword). Yes/no and the other closed questions repeat
// until an answer equals one of the language file's answer texts, ASCII case
// ignored.
//
// End of input. Once standard input, or the terminal for a password, has
// ended (or there is no terminal, or Ctrl-D is typed at a password, or
// Ctrl-C at any question: main makes SIGINT end the input, and Ctrl-C at a
// password is passed on as SIGINT), every
// later read ends at once and the questions take their negative answer: a
// yes/no question answers no, AskOption, Summary and ListPluginsAndConfirm
// give 113 or 120, the update-or-remove question cancels, a free-text
// question takes the empty answer, IsStandardUninstall answers standard, and
// where the only way on would be to ask again (a password, a blank password
// or a non-empty directory refused) GetPasswords and PromptTargetDirectory
// give 113 (INSTALL_USER_CANCEL). No run repeats a question without end.
//
// Progress meters. Each long package operation gets a fresh console meter.
// A meter handed to Installation::SetProgress belongs to the run object from
// then on; one made for InstallPackages, RemovePackages or ForcedSmartRemove
// lives for that call.
//
// Main thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "setup/installation.h"

class QString;
class QStringDecoder;
class QTextStream;
class TextProgressSink;

class TextInstallation : public Installation {
public:
    explicit TextInstallation(CommandLine* commandLine);

    // ---- text front-end ----
    // The 23 operations of Installation, all replaced.
    ~TextInstallation() override;
    void RebootIfRequested() override;
    void ShowStatus(const char* key, int layout) override;
    // A text already in the run's language (a result's cause), in a layout
    // as ShowStatus.
    void ShowText(const CCString& text, int layout);
    void ApplyProxyOptions() override;
    void PrepareDownload() override;
    int KeepSettings() override;
    int WantBackup() override;
    int ConfirmRemoveConflicts(CCDelimitedStringList& updatable, CCDelimitedStringList& toRemove) override;
    int ConfirmRemovePackages(CCDelimitedStringList& packages) override;
    int AskRetryDownload() override;
    int AskUpdateOrRemove(CCDelimitedStringList& blocking) override;
    int InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* second, KIVResultList& results,
                        ProgressSink* progress, const char* displayName) override;
    InstallResult GetSettings() override;
    InstallResult GetPasswords() override;
    InstallResult Install() override;
    InstallResult Summary() override;
    InstallResult OnDirectoryNotEmpty() override;
    InstallResult AskOption(InstallResult code, const char* option) override;
    int IsStandardUninstall() override;
    int RemovePackages(const char* names, KIVResultList& results, ProgressSink* progress,
                       const char* displayName) override;
    int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                          const char* displayName) override;
    InstallResult Uninstall() override;
    // The removal question of blocking packages, for the applications a
    // replacement takes along.
    int ConfirmRemoveApplications(CCDelimitedStringList& descriptions) override;
    InstallResult ListPluginsAndConfirm(CCDelimitedStringList& others) override;

    // The seven added operations.
    virtual void AskHostName();
    virtual void AskTargetDirectory();
    // 1 yes, 0 no.
    virtual int AskCreateDirectory();
    // 100, 115, 123 (out of range) or 124 (in use).
    virtual InstallResult AskPort();
    virtual InstallResult AskSslPort();
    virtual InstallResult ApplyPortOption();
    virtual InstallResult ApplySslPortOption();


    // Console primitives.
    // One line of standard input without its "\n", at most 2,047 bytes of it
    // kept (the rest is read and dropped), decoded from the locale's
    // encoding; empty for an empty line and at the end of input. Input typed
    // ahead on a terminal is dropped before and after the line.
    void ReadLine(QString& answer);
    // 0 with the password set to the bytes typed, or -1, password unchanged,
    // when the input was given up (Ctrl-Z) or has ended (Ctrl-D, the end of
    // input, and Ctrl-C, which also raises SIGINT: see the header comment).
    int ReadPassword(CCString& password);
    // Shows the pre-prompt (may be null) and the label, then reads until a
    // password is entered; returns without one once the input has ended.
    void PromptPassword(CCString& password, const char* prePromptKey, const char* labelKey);
    // "SID_ENTER_TO_CONTINUE", then waits for a line (or the end of input).
    void PressEnterToContinue();
    // Pages the licence text and asks for acceptance: 1 accepted, 0 refused
    // or unreadable (logged).
    int ShowLicense();
    // The target directory question and the checks on the answer: 100, 108
    // (cannot be created) or 113 (input ended while a non-empty directory
    // was being refused).
    InstallResult PromptTargetDirectory();
    // 1 (and the target flagged) when a non-empty directory may be used.
    int ConfirmNonEmptyDirectory();
    // 1 when a blank password is wanted.
    int ConfirmBlankPassword();
    // Asks update, remove or cancel once: 1 update (also for an answer that
    // matches none, which leaves repeat set), 0 remove, -1 cancel; a
    // matching answer, or the end of input (cancel), clears repeat.
    int ChooseUpdateRemoveCancel(int& repeat);
    void CallAskTargetDirectory();
    // Standard input or the terminal has ended (sticky).
    bool InputEnded() const { return inputEnded_; }

private:
    // The text of a message key, decoded from UTF-8.
    QString Text(const char* key);
    // The text of a label key and the blank that parts it from what follows
    // (the language file cannot keep a trailing blank).
    QString Label(const char* key);
    QString DecodeUtf8(const char* text);
    QString DecodeLocal(const char* text);
    // Text from package data or files, decoded from UTF-8, with control
    // characters other than tab shown as '?': they could drive the terminal.
    QString Printable(const char* text);
    // Writes to the console stream, in call order with every other write.
    void Write(const QString& text);
    // Writes 8-bit text byte for byte, control characters but tab as '?'.
    void WriteBytes(const char* text);
    // Gets every written byte out before input is read or a meter draws.
    void FlushOutput();
    // "\t", the item, "\n" for each item; decoded from UTF-8 or written as
    // bytes.
    void WriteItems(CCDelimitedStringList& items, bool decode);
    // " (", the choices' texts between dividers, ") ", then the answer.
    void AskChoices(std::initializer_list<const char*> choiceKeys, QString& answer);
    // The yes/no question with the prompt drawn by the callable: 1 yes, 0 no
    // (also at the end of input).
    int AskYesNo(const std::function<void()>& prompt);
    // An answer equals a text, ASCII letters compared without case.
    static bool SameAnswer(const QString& answer, const QString& text);
    // Reports a failed condition through the toolkit's warning output and
    // goes on.
    static void ReportAssertion(const char* condition, int line);
    // A fresh meter, first on the console after everything written so far.
    std::unique_ptr<TextProgressSink> NewMeter();
    // A fresh meter handed to Installation::SetProgress.
    void NewRunMeter();
    // Shared by the three package operations: the title, then the operation
    // on a meter of its own.
    int RunPackageOperation(const char* titleKey, const char* displayName,
                            const std::function<int(ProgressSink*)>& operation);
    // The port questions; ssl selects the HTTPS one.
    InstallResult AskPortOf(bool ssl);
    // Both passwords of one account asked until accepted: 100, or 113 when
    // the input ended first.
    InstallResult AskAccountPassword(CCString& accepted, const char* prePromptKey, const char* labelKey);

    std::unique_ptr<QStringDecoder> ptrUtf8Codec;
    std::unique_ptr<QStringDecoder> ptrLocaleCodec;
    std::unique_ptr<QTextStream> ptrConsole;
    // The meter of the long operation now running; not owned (it belongs to
    // the run object or to the operation's call) and not read after it.
    TextProgressSink* ptrMeter = nullptr;
    bool inputEnded_ = false;
};
