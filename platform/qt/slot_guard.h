#pragma once

#include <exception>
#include <functional>
#include <string>

class QObject;

namespace norvex {

// Thrown to end a command silently (a question answered No): the guard swallows it and shows nothing.
class TSilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Where an exception that leaves a slot or a queued call goes. The application's handler is the one
// installed last; with none, SetupApplication's (a message through Dialogs) applies, and without that
// the text goes to standard error and to the error log hook.
using TSlotExceptionHandler = std::function<void(const std::exception& error)>;

// Installs the application's handler (an empty one restores the default) and returns the previous one.
TSlotExceptionHandler SetSlotExceptionHandler(TSlotExceptionHandler handler);
// The handler used when the application installs none.
void SetDefaultSlotExceptionHandler(TSlotExceptionHandler handler);
// A line for the program's log when the last resort (standard error) is taken.
void SetSlotErrorLog(std::function<void(const std::string& text)> log);

// Runs the body; an exception it raises goes to the handler (TSilentAbort to nobody). Every slot and every
// queued call of the programs runs through here, so no exception ever reaches Qt's event loop.
void GuardSlot(const std::function<void()>& body);

// Queues the body to run on the context object's thread, guarded. Dropped when the context is destroyed first.
void PostGuarded(QObject* context, std::function<void()> body);

}  // namespace norvex
