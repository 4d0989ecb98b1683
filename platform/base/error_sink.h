#pragma once

#include <exception>
#include <functional>

namespace norvex {

// Where exceptions that reach the top of an event go. The sink can be replaced at any time, from any thread;
// HandleException calls the sink installed when it starts. The default sink writes the message to standard
// error and ignores EAbort, the silent abort.
using TExceptionSink = std::function<void(const std::exception&)>;

void HandleException(const std::exception& error);
// Installs a sink; an empty function puts the default back. Answers the sink that was installed.
TExceptionSink SetExceptionSink(TExceptionSink sink);

}  // namespace norvex
