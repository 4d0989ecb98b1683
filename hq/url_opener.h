#pragma once

#include <functional>
#include <string>

namespace norvex {

// Opens an address in the user's default browser (or a local file in its program); false when that failed.
// The program uses the desktop's opener; tests put their own in.
using TUrlOpener = std::function<bool(const std::string& address)>;
TUrlOpener& UrlOpener();

// Opens the address through UrlOpener(); on failure shows the warning "Cannot launch default browser.".
bool OpenInBrowser(const std::string& address);

// The folder of the program's file with a trailing "/" (its pages and help lie there). Tests may point it
// elsewhere; empty restores the program's own.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);

}  // namespace norvex
