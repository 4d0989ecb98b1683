#pragma once

#include <string>
#include <vector>

#include "hq/findserver/find_server.h"

namespace norvex {

// True when the process has no display to show windows on: neither DISPLAY nor WAYLAND_DISPLAY nor a
// platform chosen through QT_QPA_PLATFORM.
bool HasNoDisplay();

// Discovery for a run without a person at the screen: a search that waits for a choice (the server list or
// the adapter page) is aborted at once, so the run goes on with "No Data Servers were selected.".
TFindServerSeams UnattendedFindServerSeams(TFindServerSeams seams);

// The data creator's whole program: the words after the program's name; the exit status. Needs the
// QApplication; headless tells that it runs on the offscreen platform with nobody to answer.
int RunMorlish(const std::vector<std::string>& words, bool headless);

}  // namespace norvex
