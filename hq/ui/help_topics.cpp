/*
 * Keeps the installed help handler in a function-local static, created at first use, and calls it
 * only when one is set.
 */
#include "hq/ui/help_topics.h"

namespace norvex {
namespace {

std::function<void(int)>& Handler() {
  static std::function<void(int)> handler;
  return handler;
}

}  // namespace

void SetHelpTopicHandler(std::function<void(int topic)> handler) { Handler() = std::move(handler); }

void ShowHelpTopic(int topic) {
  if (Handler()) Handler()(topic);
}

}  // namespace norvex
