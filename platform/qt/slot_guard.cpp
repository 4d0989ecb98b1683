/*
 * Runs a callable and routes what it throws: GuardSlot drops TSilentAbort and gives the rest to
 * Hand, which tries the application's handler, then the default one, then LastResort. PostGuarded
 * queues the same guarded run. The handlers and the log hook are globals behind one mutex.
 */
#include "platform/qt/slot_guard.h"

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <mutex>
#include <utility>

namespace norvex {

namespace {

std::mutex gHandlersLock;
TSlotExceptionHandler gHandler;
TSlotExceptionHandler gDefaultHandler;
std::function<void(const std::string&)> gErrorLog;

void LastResort(const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(gHandlersLock);
    log = gErrorLog;
  }
  if (log) log(error.what());
}

void Hand(const std::exception& error) {
  TSlotExceptionHandler handler;
  {
    // Copied under the lock but called after it is released: a handler that installs another one
    // would otherwise deadlock, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(gHandlersLock);
    handler = gHandler ? gHandler : gDefaultHandler;
  }
  if (!handler) {
    LastResort(error);
    return;
  }
  // A handler that fails in turn must not take the program down with it.
  try {
    handler(error);
  } catch (const std::exception& second) {
    LastResort(second);
  } catch (...) {
    std::fprintf(stderr, "unknown error in the error handler\n");
  }
}

}  // namespace

TSlotExceptionHandler SetSlotExceptionHandler(TSlotExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(gHandlersLock);
  return std::exchange(gHandler, std::move(handler));
}

void SetDefaultSlotExceptionHandler(TSlotExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(gHandlersLock);
  gDefaultHandler = std::move(handler);
}

void SetSlotErrorLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(gHandlersLock);
  gErrorLog = std::move(log);
}

void GuardSlot(const std::function<void()>& body) {
  try {
    body();
  } catch (const TSilentAbort&) {
    // A command the user called off: nothing to report.
  } catch (const std::exception& error) {
    Hand(error);
  } catch (...) {
    Hand(std::runtime_error("Unknown error"));
  }
}

void PostGuarded(QObject* context, std::function<void()> body) {
  QMetaObject::invokeMethod(context, [body = std::move(body)] { GuardSlot(body); }, Qt::QueuedConnection);
}

}  // namespace norvex
