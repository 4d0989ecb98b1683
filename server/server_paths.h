#pragma once

#include <string>

namespace norvex {

// Folder and file names that peers send. The server maps the system's "c:\..." folders below $CORVESSA_ROOT and
// keeps what peers name inside that root and inside the folders it owns.

// The root folder as this platform names it (MapDrivePath), without trailing separators, when it lies strictly
// below CorvessaRoot() and holds no ".." element; else empty.
std::string MappedRoot(const std::string& root);

// True for a folder relative to another: empty, or not starting with a separator, without ":" and without a
// ".." element.
bool RelativeInside(const std::string& folder);

// The folder, "/" and the relative sub-folder with its separators converted; the folder alone for an empty one.
std::string JoinFolder(const std::string& folder, const std::string& sub);

// True for a bare file name: not empty, not "." or "..", without separators, ":" or control characters.
bool SafeFileName(const std::string& name);

// True for a bare file name ending in ".dbz" (letter case ignored): an archive.
bool ArchiveFileName(const std::string& name);

}  // namespace norvex
