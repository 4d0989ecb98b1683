/*
 * Keeps one server and one client settings record for the process, each replaced whole or copied
 * out under a single shared mutex.
 */
#include "engine/storage/tls_settings.h"

#include <mutex>

namespace norvex {

namespace {

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}
// Callers hold SettingsLock for as long as they use the reference.
TNORVEXTlsServerSettings& ServerSettings() {
  static TNORVEXTlsServerSettings settings;
  return settings;
}
TNORVEXTlsClientSettings& ClientSettings() {
  static TNORVEXTlsClientSettings settings;
  return settings;
}

}  // namespace

void SetTlsServerSettings(const TNORVEXTlsServerSettings& settings) {
  std::lock_guard<std::mutex> held(SettingsLock());
  ServerSettings() = settings;
}

// The copy is complete before the lock is released, so later changes never reach it.
TNORVEXTlsServerSettings TlsServerSettings() {
  std::lock_guard<std::mutex> held(SettingsLock());
  return ServerSettings();
}

void SetTlsClientSettings(const TNORVEXTlsClientSettings& settings) {
  std::lock_guard<std::mutex> held(SettingsLock());
  ClientSettings() = settings;
}

TNORVEXTlsClientSettings TlsClientSettings() {
  std::lock_guard<std::mutex> held(SettingsLock());
  return ClientSettings();
}

}  // namespace norvex
