/*
 * Keeps the settings in force as one immutable shared object behind a mutex: a change replaces the
 * pointer and never the object, so readers keep the snapshot they took.
 */
#include "engine/foundation/format_settings.h"

#include <mutex>

namespace norvex {

namespace {

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const TNORVEXFormatSettings>& CurrentSettings() {
  static std::shared_ptr<const TNORVEXFormatSettings> current = std::make_shared<const TNORVEXFormatSettings>();
  return current;
}

}  // namespace

std::shared_ptr<const TNORVEXFormatSettings> GetFormatSettings() {
  std::lock_guard<std::mutex> guard(SettingsMutex());
  return CurrentSettings();
}

void SetFormatSettings(const TNORVEXFormatSettings& settings) {
  // Copied before the lock is taken, so readers do not wait for the strings.
  auto fresh = std::make_shared<const TNORVEXFormatSettings>(settings);
  std::lock_guard<std::mutex> guard(SettingsMutex());
  CurrentSettings() = std::move(fresh);
}

void ResetFormatSettings() { SetFormatSettings(TNORVEXFormatSettings()); }

}  // namespace norvex
