// The class library's trace and assertion reporting and its settings file
// zqtrace.ini.
//
// The library start (CCTraceStart) finds zqtrace.ini, reads its three
// switches and the trace log's path and writes them back; the library stop
// (CCTraceStop) clears the switches. Trace lines and assertion reports go to
// the outputs that "Trace Categories" lists for their category.
//
// zqtrace.ini, through the profile functions (ccprofile.h):
//   [Trace Settings]
//     assertsEnabled, syntaxEnabled, tracesEnabled
//         "on", "true" or "1" (any case) mean on, anything else off;
//         missing means on; written back as "on" or "off"
//     traceLogfile   the trace log's path, taken as it stands
//   [Trace Categories]
//     <category>     ';'-separated outputs "log", "stdout", "popup",
//                    "debugger", "syslog" (any case); a missing entry, or
//                    an "on" item, means "log" alone and is written back so
//
// On this machine nothing can answer a message box: a box is its title and
// text on standard error, and the program goes on at once. The assertion
// box counts as answered "continue" without "ignore from now on"; it never
// ends the program. The debugger output also goes to standard error. The
// system log output selects nothing.
//
// Every read of the settings file falls back to its default and every
// failed write is ignored, so none of these functions fails. Reporting
// leaves the thread's errno as it found it, so a trace between a failing
// system call and its error check does not disturb the check.
//
// Threads: CCTraceStart and CCTraceStop run under the library mutex (the
// library start and stop call them). Trace lines and assertion reports may
// come from any thread: the trace mutex makes one at a time, from its
// formatting to its output, and also guards the two paths of the settings
// file and the log.
#pragma once

class CCPath;

// Output bits of a trace category.
constexpr int CC_TRACE_STDOUT = 0x01;
constexpr int CC_TRACE_LOG = 0x02;
constexpr int CC_TRACE_POPUP = 0x04;
constexpr int CC_TRACE_DEBUGGER = 0x08;
constexpr int CC_TRACE_SYSLOG = 0x10;
// Added by the sender: which box the popup output shows.
constexpr int CC_TRACE_LINE = 0x20;
constexpr int CC_TRACE_ASSERT = 0x40;

// --------------------------------------------------------- start and stop

// Resolves the settings file, reads each switch (asserts, syntax, traces)
// and writes it back, resolves the log's path and writes it back. A first
// start in a directory without zqtrace.ini creates it there; afterwards the
// file is rewritten only when a value changes.
void CCTraceStart();
// Clears the three switches. The two paths stay, so the next start uses the
// same settings file.
void CCTraceStop();

// The switches: 0 or 1, all 0 while the library is stopped.
int CCTraceAssertsEnabled();
int CCTraceSyntaxEnabled();
int CCTraceTracesEnabled();

// --------------------------------------------------------- the settings

// The settings file's path, also stored in CCTraceIniPath(): the stored
// path when there is one (a start after a stop); else "C:\zqtrace.ini" when
// that file exists; else zqtrace.ini in the program's directory.
void CCTraceResolveIniFile(CCPath& out);
// The log's path, also stored in CCTraceLogPath(): the value of
// "traceLogfile" when it has one; else "C:\zqtrace.log" when that file
// exists; else zqtrace.log in the program's directory.
void CCTraceResolveLogFile(CCPath& out);

// Each reads its switch from the settings file (missing: on), stores it and
// returns it.
int CCTraceReadAssertsEnabled();
int CCTraceReadSyntaxEnabled();
int CCTraceReadTracesEnabled();
// Each stores its switch (any non-zero flag is 1) and writes "on" or "off".
void CCTraceSetAssertsEnabled(int flag);
void CCTraceSetSyntaxEnabled(int flag);
void CCTraceSetTracesEnabled(int flag);
// Stores the log's path and writes it as "traceLogfile". Null counts as
// empty.
void CCTraceSetLogFile(const char* path);

// The output bits of a category, read from the settings file. A missing
// entry or an "on" item gives CC_TRACE_LOG alone, which is then written
// back as "log"; unknown items are passed over. 0 for a null or empty
// category.
int CCTraceGetCategoryOutputs(const char* category);
// Writes the category's outputs as the names of its bits in the order "log",
// "stdout", "popup", "debugger", "syslog", joined by ';'. Other bits are
// not written. Nothing for a null or empty category.
void CCTraceSetCategoryOutputs(const char* category, int bits);

// --------------------------------------------------------- reporting

// When traces are enabled and the category has outputs, sends the line
//   "(%12s:%-4d)[%-8s] " + format expanded with the arguments
// (the source file's leaf cut to 12 characters, the line, the category) to
// the category's outputs. The line is cut at 65,536 characters. A null
// format or category writes nothing. Adds no line end of its own.
void CCTrace(const char* category, const char* file, int line, const char* format, ...);

// When asserts are enabled, *ignore and *busy are both 0 and the category
// "assert" has outputs, sends
//   "(%12s:%-4d)[%-8s] %s failed assertion (%s)\r\n"
// (leaf cut to 12 characters, line, "assert", the expression, the current
// time text) to the outputs. *busy is 1 meanwhile, so an assertion that
// fails inside the reporting is not reported again. Nothing for a null
// ignore or busy flag.
void CCAssertFailed(const char* expression, const char* file, int line, int* ignore, int* busy);

// Sends the text to the outputs of bits, in this order: CC_TRACE_LOG
// appends it to the trace log (when the log cannot be opened, nothing else
// happens and the result is 0); CC_TRACE_STDOUT writes it to standard
// output; CC_TRACE_DEBUGGER writes it to standard error; CC_TRACE_POPUP
// shows CCTraceMessageBox (with CC_TRACE_LINE) or CCAssertMessageBox with
// ignore (with CC_TRACE_ASSERT). 1 otherwise; 0 for a null text.
int CCTraceOutput(const char* text, int bits, int* ignore);

// The trace box: title "Trace Message" and the text.
void CCTraceMessageBox(const char* text);
// The assertion box: title "Assertion Failed" and its text around the
// report. No answer can be given, so it counts as "continue": *ignore (may
// be null) stays as it is.
void CCAssertMessageBox(const char* text, int* ignore);
