#pragma once

#include <functional>

namespace norvex {

// Where a window's Help button goes: the program installs the handler that opens its help at a topic number;
// without one, Help does nothing.
void SetHelpTopicHandler(std::function<void(int topic)> handler);
void ShowHelpTopic(int topic);

}  // namespace norvex
