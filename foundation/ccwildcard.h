// Wildcard matching of texts against patterns with '?' and '*', and the
// piecewise comparison with '?' only. 8-bit case folding is ASCII-only.
// All routines are reentrant.
#pragma once

// The longest pattern, after its quotes are removed, that CCWildcardMatch
// takes.
constexpr int kCCWildcardPatternMax = 80;

// 1 when text matches pattern, else 0 (also for a null argument). The pattern
// is first unquoted (CCUnquotePattern); a pattern longer than
// kCCWildcardPatternMax or with an unclosed quote matches nothing. Without
// case sensitivity both sides are compared in ASCII upper case.
int CCWildcardMatch(const char* pattern, const char* text, int caseSensitive);

// Copies pattern into out (size bytes, terminator included) without its
// quotes: a part between single quotes or between double quotes is taken as
// it stands, without the quotes; quotes only group, so '*' and '?' inside
// them stay wildcards. 0, or -1 for a null argument, a copy that does not
// fit (out then holds what fitted) or an unclosed quote.
int CCUnquotePattern(const char* pattern, char* out, int size);

// Matches an unquoted pattern: '?' is any one character, '*' any run (also
// an empty one), any other character itself. With foldText each text
// character is put in ASCII upper case before it is compared (the caller
// upper-cases the pattern). An empty pattern matches only the empty text.
int CCMatchPattern(const char* pattern, const char* text, int foldText);

// Compares n pattern characters with the start of text ('?' is any one
// character but not the terminator; n may include the pattern's terminator
// to demand the text's end). 1 on agreement; 0 for an empty text.
int CCMatchFixed(const char* pattern, const char* text, int n, int foldText);

// The number of pattern characters that are not '*', i.e. the least text
// the pattern needs.
int CCCountFixed(const char* pattern);

// The index of the first '*'; -1 when there is none (also for null), 0 for an
// empty pattern.
int CCFirstStar(const char* pattern);

// Compares text with pattern piece by piece: each '?' of the pattern stands
// for any one character of the text, the pieces between them are compared
// exactly. 0 when they agree, else the runtime comparison's answer for the
// first unequal piece. When the text ends exactly where the pattern has a
// '?', the answer is 0 whatever follows. A null side sorts first.
int CCCompareWithWildcards(const char* pattern, const char* text);
