#pragma once

#include <functional>

namespace norvex {

// The help's table of contents (the main window's own topic).
constexpr int kHelpContentsTopic = 1598;

// Where a window's Help button goes: the program installs the handler that opens its help at a topic number;
// without one, Help does nothing.
void SetHelpTopicHandler(std::function<void(int topic)> handler);
void ShowHelpTopic(int topic);

}  // namespace norvex
