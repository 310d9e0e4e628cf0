// The one translation between Windows path texts and host paths.
//
// Windows text to host path (ToHostPath); '/' and '\' are both separators
// on input, and a run of separators counts as one:
//   "X:\a\b"   -> $ZQ_SYSTEM_ROOT/drive_x/a/b   (drive letter lower-cased)
//   "X:", "X:\" -> $ZQ_SYSTEM_ROOT/drive_x      (the drive directory itself)
//   "Z:\a\b"   -> /a/b                          (drive Z: is the host's root)
//   "Z:", "Z:\" -> /
//   "\a\b", "/a/b" -> the same path on the drive of the current directory:
//              /a/b normally, $ZQ_SYSTEM_ROOT/drive_c/a/b while the current
//              directory lies beneath drive_c
//   "a\b"      -> a/b                           (relative stays relative)
//   "..\a"     -> ../a; but while the current directory lies in a drive
//              directory, a relative text holding ".." is resolved against
//              it as Windows does and comes out absolute: from "C:\" it
//              gives $ZQ_SYSTEM_ROOT/drive_c/a, never $ZQ_SYSTEM_ROOT/a
//   "X:a\b"    -> as "X:\a\b": the emulated machine keeps no current
//              directory per drive, so a drive-relative text is taken
//              relative to that drive's root
//   ""         -> ""
// In texts with a drive or a leading separator, "." and ".." are resolved
// as Windows resolves them, by text, and ".." stops at the drive's root: no
// text can leave its drive directory (and so no drive-C: text can reach
// registry/ or machine.ini). Relative texts on Z: keep their dots for the
// host to resolve. A trailing separator is kept as one '/' when a name precedes it,
// so "C:\dir\" still says "a directory" to the host. Names are never
// case-folded: the host file system stays case-sensitive.
//
// Host path to Windows text (FromHostPath), for paths the OS hands back:
//   $ZQ_SYSTEM_ROOT/drive_x/a/b -> "X:\a\b"  (x in a..y; also under the
//                                  root's canonical form, so a root reached
//                                  through a symlink still maps to its drive)
//   $ZQ_SYSTEM_ROOT/drive_x     -> "X:\"
//   any other absolute path     -> "Z:\..." ("/" -> "Z:\")
//   a relative path             -> the same text with '\' for '/'
// Output texts use backslashes only. A host name that itself holds a
// backslash has no faithful Windows form; it comes out split at it.
//
// All functions may be called from any thread. ToHostPath and FromHostPath
// read the system root (making its skeleton on first use); ToHostPath of a
// rooted text also reads the current directory.
#pragma once

#include <string>
#include <string_view>

namespace zqplat {

std::string ToHostPath(std::string_view windowsPath);
std::string FromHostPath(std::string_view hostPath);

// The upper-case drive letter a Windows text lies on: its own drive letter,
// else (rooted or relative text) that of the current directory, which is 'Z'
// when the current directory is outside every drive directory or unknown.
char DriveOf(std::string_view windowsPath);

// The full drive form of a Windows text, completed as Windows completes it
// against a base directory (itself a drive form such as "Z:\home\u"): a
// relative text is joined to the base, a rooted text without a drive takes
// the base's drive, and "." and ".." are resolved by text, stopping at the
// drive's root. The result is "X:\a\b" without a trailing separator, or
// "X:\" for a drive root; empty for an empty text, and for a text that needs
// the base when the base has no drive. Touches no file.
std::string FullDrivePath(std::string_view windowsPath, std::string_view baseDirectory);

namespace detail {
// "/"-rooted host path with separator runs collapsed and "." and ".."
// resolved by text, ".." stopping at "/". No trailing '/' except for "/".
std::string NormalizeAbsoluteHostPath(std::string_view absolutePath);
}  // namespace detail

}  // namespace zqplat
