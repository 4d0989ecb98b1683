#pragma once

#include <string>

namespace norvex {

// File and directory names. The engine writes "/" between path elements and reads "\" and "/" alike, because
// names stored by older rules, settings, users and peers may hold "\". "Trimmed" means without leading and
// trailing blanks and control characters.

// The path with every "\" replaced by "/".
std::string ConvertSlashes(const std::string& path);

// The system's fixed folders are written as Windows paths ("c:\Corvessa\Temp"); they all live below one root
// directory: $CORVESSA_ROOT when it is set and not empty, else $HOME/.local/share/corvessa (no trailing "/").
std::string CorvessaRoot();

// The path as this platform names it: a leading drive ("c:", any letter, either case) followed by a separator or
// nothing is replaced by CorvessaRoot(), and every "\" becomes "/". "c:\Corvessa\Temp" becomes
// "<root>/Corvessa/Temp", "D:/x" "<root>/x"; a path without a drive only has its separators converted. Every
// program maps the system's folders through this one routine.
std::string MapDrivePath(const std::string& path);

// The trimmed path with "/" appended when it does not end in a separator; an empty path stays empty.
std::string AddBS(const std::string& path);

// The trimmed path without one trailing separator.
std::string RemoveBS(const std::string& path);

// The trimmed path without one leading separator.
std::string RemoveLeadingBS(const std::string& path);

// The trimmed path without any trailing separators.
std::string RemoveAllTrailingBS(const std::string& path);

// The trimmed path without any leading separators.
std::string RemoveAllLeadingBS(const std::string& path);

// The trimmed path without any leading and trailing separators.
std::string RemoveAllBS(const std::string& path);

// True when the name holds ":", "\" or "/": it names a directory rather than a database of the server.
bool ContainsDirectory(const std::string& name);

// True when the name without its leading and trailing separators is "Memory" ignoring case: the in-memory
// database.
bool MemoryDirectory(const std::string& name);

// The name without its extension. The extension starts at the last "." after the last separator. With an
// extension given (with its "."), only an extension equal to it as file names compare is cut; otherwise, and when
// the name has no extension, the name is returned unchanged.
std::string ExtractFileRoot(const std::string& fileName, const std::string& extension);

// ExtractFileRoot of the name's last path element (after the last separator or ":").
std::string StripFilePathAndExtension(const std::string& fileName, const std::string& extension);

// The trimmed name with its extension replaced by newExtension when it equals expectedExtension as file names
// compare, else with newExtension appended. With both equal it makes sure the name ends in that extension:
// "Customer" and "Customer.DAT" with ".dat" both give "Customer.dat", "x.txt" gives "x.txt.dat".
std::string EnsureFileExt(const std::string& fileName, const std::string& expectedExtension,
                          const std::string& newExtension);

}  // namespace norvex
