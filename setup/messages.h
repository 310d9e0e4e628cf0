// The run's language and its texts: which language file, license and readme
// the run uses, and the texts of the run's result and of the package
// manager's last code.
//
// SelectLanguage decides once, at the run's start, from -text, -l or the
// machine's locale; every later text is looked up in the language file it
// chose (setup_en.loc when the chosen one is missing). Nothing here fails:
// an unknown key gives "__unknown_string_id__".
#pragma once

#include <string>
#include <vector>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "setup/runcause.h"

class CommandLine;
class RunLog;

// The language codes in the order of the language list.
extern const char* const kLanguageCodes;
// The full path of every language file (setup_<code>.loc) in directory, in
// the order of kLanguageCodes.
std::vector<std::string> LanguageFilesIn(const CCPath& directory);

// The key's text in section "install" of file, falling back to setup_en.loc
// in the same directory; "__unknown_string_id__" when the key is in
// neither. An empty value is a text.
void LoadString(CCString& text, const char* key, const char* file);
// The first key the program looks a text up by that section "install" of
// file lacks, or "" when it holds every one. An empty file, one cut short,
// one that is no language file or cannot be read lacks at least one. Needs
// no running library (it is asked before the library starts); the file is
// only read.
std::string MissingTextKey(const char* file);
// A Windows locale name ("German_Germany.1252") reduced to the language
// name the language table knows ("German", "Chinese-simplified").
void NormalizeLocaleName(CCString& name);

// text with the first occurrence of what (exact, case-sensitive) replaced by
// with (null: removed); text unchanged when what does not occur.
CCString ReplaceFirst(const CCString& text, const char* what, const char* with);

class RunTexts {
public:
    // The text of the result code (or package-manager code), kept and
    // written to log as a line of its own.
    void SetResultMessage(int code, RunLog& log);
    // A failure's own text: where the step that fails knows its cause
    // better than its result code's text says, the run shows and logs text
    // for that code in place of the code's own. One cause is kept; a later
    // call replaces it.
    void SetResultCause(int code, const CCString& text);
    // The text a result code shows: its cause when one was given for this
    // code; for a code a failed change ends with, the failure the run
    // noted (zqsetup::NotedFailure) when there is one; else the text of its
    // key.
    CCString ResultText(int code) const;
    // A cause in plain words: what could not be done to what, and why
    // ("The file /…/httpd.ini could not be written: the disk is full").
    CCString CauseText(const zqsetup::RunCause& cause) const;
    // Why alone ("the disk is full"); empty for a failure of unknown kind.
    CCString CauseReason(const zqsetup::RunCause& cause) const;
    // Why a call that failed with errnoValue failed, in the same words.
    CCString ErrnoReason(int errnoValue) const;
    // The key's text in the run's language file (as LoadString), its first
    // "%s" replaced by detail. The text is never used as a format, so a
    // detail or a translation with other '%' signs shows them as they are.
    CCString Text(const char* key, const char* detail = nullptr) const;
    void SetKivErrorMessage(int code, RunLog& log);
    // The language (-text: English; -l code; else the machine's locale),
    // then its files below source, the program's directory.
    void SelectLanguage(const CommandLine* commandLine, const CCPath& source, RunLog& log);
    // 1 when code is a known language code (it becomes the language), else
    // 0 and English; null takes the machine's locale.
    int SetLanguage(const char* code);
    int SetLanguageCode(const char* code);
    void LanguageFromLocale();
    void LanguageCodeFromName(const char* name);
    void SelectLanguageFiles(const CCPath& source, RunLog& log);
    // The language file a killed run recorded, with the readme name of its
    // language, for the run that finishes it.
    void ResumeLanguageFile(const char* locFile);
    void SetLicensePath(const CCPath& source);
    // The readme below target's doc\; nothing without a target.
    void SetReadmePath(const CCPath& target);

    CCString ccsLanguage;
    CCPath ccpLocFile;
    CCPath ccpLicenseFile;
    CCPath ccpReadmeFile;
    CCString ccsLicenseName;
    CCString ccsReadmeName;
    CCString ccsResultMessage;
    CCString ccsKivErrorMessage;
    // The code SetResultCause was given (0: none) and its text.
    int iCauseCode = 0;
    CCString ccsCauseText;
};
