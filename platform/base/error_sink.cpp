/*
 * Passes exceptions to a replaceable handler, or to stderr by default. The lock covers only the
 * pointer: the handler runs outside it on a shared copy, so it may replace itself and still stays
 * alive until it returns.
 */
#include "platform/base/error_sink.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

void DefaultSink(const std::exception& error) {
  // Only the default drops EAbort; an installed sink receives it too.
  if (dynamic_cast<const EAbort*>(&error) != nullptr) return;
  std::fprintf(stderr, "%s\n", error.what());
}

std::mutex gSinkSection;
std::shared_ptr<const TExceptionSink> gSink;

}  // namespace

void HandleException(const std::exception& error) {
  std::shared_ptr<const TExceptionSink> sink;
  {
    std::lock_guard<std::mutex> hold(gSinkSection);
    sink = gSink;
  }
  if (sink) {
    (*sink)(error);
  } else {
    DefaultSink(error);
  }
}

TExceptionSink SetExceptionSink(TExceptionSink sink) {
  std::lock_guard<std::mutex> hold(gSinkSection);
  TExceptionSink previous = gSink ? *gSink : TExceptionSink();
  gSink = sink ? std::make_shared<const TExceptionSink>(std::move(sink)) : nullptr;
  return previous;
}

}  // namespace norvex
