/*
 * Gives configuration tests a fixture whose objects share one file in a temporary directory and
 * one log behind a lock. Calling Make again with the same password reopens what an earlier object
 * saved.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/server_configuration.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

struct TLogged {
  TLogCategory Category;
  TLogEventType EventType;
  std::string Text;
};

// Configurations on a file in a fresh directory, their log records kept, verifiers cheap to derive.
class TConfigurationTest : public ::testing::Test {
 protected:
  std::string FileName() const { return Dir / "nvxsrvr.scf"; }

  // The setters come first so that ReadFromFile has its file name, password and log sink in place.
  // The sink captures the fixture, so no configuration may outlive it.
  std::unique_ptr<TNORVEXServerConfiguration> Make(const std::string& password = "quintarbell") {
    auto config = std::make_unique<TNORVEXServerConfiguration>();
    config->SetFileName(FileName());
    config->SetVerifierIterations(10);
    config->SetLogSink([this](TLogCategory category, TLogEventType type, const std::string& text) {
      std::lock_guard<std::mutex> lock(LogMutex);
      Logged.push_back({category, type, text});
    });
    config->SetPassword(password);
    config->ReadFromFile();
    return config;
  }

  // Returns a copy taken under the lock, since other threads may still be adding records.
  std::vector<TLogged> Log() {
    std::lock_guard<std::mutex> lock(LogMutex);
    return Logged;
  }

  static std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  TTempDir Dir;
  std::mutex LogMutex;
  std::vector<TLogged> Logged;
};

}  // namespace test
}  // namespace norvex
