#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/table_services.h"

namespace norvex {
namespace test {

// A cursor for the table files' tests: counts what it is asked and answers as set.
class TTestCursor : public TNORVEXCursorServices {
 public:
  bool InternalReadLockTable() override {
    ++ReadLocks;
    if (OnReadLock) return OnReadLock();
    return TableChanged;
  }
  int32_t GetNumReadAheadRecords(int32_t allowance, TNORVEXReadDirection direction) override {
    ++ReadAheadQuestions;
    LastDirection = direction;
    return std::max(std::min(allowance, ReadAheadRecords), 1);
  }
  int32_t GetNumReadAheadBlocks(int32_t allowance, TNORVEXReadDirection direction) override {
    ++ReadAheadQuestions;
    LastDirection = direction;
    return std::min(ReadAheadBlocks, allowance);
  }
  void DoLog(const std::string& message) override { Log.push_back(message); }

  bool TableChanged = false;         // what InternalReadLockTable answers
  std::function<bool()> OnReadLock;  // when set, runs in place of the plain answer
  int32_t ReadAheadRecords = 1;
  int32_t ReadAheadBlocks = 1;
  int ReadLocks = 0;
  int ReadAheadQuestions = 0;
  TNORVEXReadDirection LastDirection = TNORVEXReadDirection::rdNone;
  std::vector<std::string> Log;
};

// A table manager for the table files' tests: plain flags, an optional key for the table's cipher.
class TTestTable : public TNORVEXTableServices {
 public:
  TTestTable() = default;
  ~TTestTable() override { DeAllocMem(FCipherState); }
  TTestTable(const TTestTable&) = delete;
  TTestTable& operator=(const TTestTable&) = delete;

  TNORVEXEngineManager& GetEngineManager() override { return Engine; }
  bool GetIsRemote() const override { return IsRemote; }
  bool GetExclusive() const override { return Exclusive; }
  bool GetPrivate() const override { return Private; }
  bool GetInTransaction() const override { return InTransaction; }
  bool GetWrittenTo() const override { return WrittenTo; }
  void SetWrittenTo(bool value) override { WrittenTo = value; }
  bool GetEncrypted() const override { return FCipherState != nullptr; }
  void Encrypt(void* buffer, int32_t size) override {
    ++CipherCalls;
    if (FCipherState != nullptr) Engine.Encrypt(FCipherState, buffer, size);
  }
  void Decrypt(void* buffer, int32_t size) override {
    ++CipherCalls;
    if (FCipherState != nullptr) Engine.Decrypt(FCipherState, buffer, size);
  }
  std::string GetTableName() const override { return TableName; }
  std::string GetProperTableName() const override { return TableName; }
  std::string GetProperDatabaseName() const override { return DatabaseName; }
  bool GetStrictChangeDetection() const override { return StrictChangeDetection; }
  bool GetForceBufferFlush() const override { return ForceBufferFlush; }
  TNORVEXFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum) override {
    if (fieldNum == -1) return &RecordIDField;
    if (fieldNum == -2) return &RecordHashField;
    for (TNORVEXFieldDefinition& field : Fields)
      if (field.FieldNum == fieldNum) return &field;
    return nullptr;
  }

  // Enciphers the table with a key (a password digest); an empty key makes it plain again.
  void SetKey(const std::string& key) {
    DeAllocMem(FCipherState);
    if (key.empty()) return;
    int32_t size = 0;
    Engine.CryptoInit(key.data(), static_cast<int32_t>(key.size()), FCipherState, size);
  }

  TNORVEXEngineManager Engine;
  bool IsRemote = false;
  bool Exclusive = false;
  bool Private = false;  // a work table of the session's own
  bool InTransaction = false;
  bool WrittenTo = false;
  bool StrictChangeDetection = false;
  bool ForceBufferFlush = false;
  std::string TableName = "table";
  std::string DatabaseName = "database";
  int CipherCalls = 0;
  // The table's fields, found by number; the record ID (4 bytes) and hash (16 bytes) beside them.
  std::vector<TNORVEXFieldDefinition> Fields;
  TNORVEXFieldDefinition RecordIDField = PseudoField(-1, "RecordID", NORVEX_INTEGER, 4);
  TNORVEXFieldDefinition RecordHashField = PseudoField(-2, "RecordHash", NORVEX_BYTES, 16);

 private:
  static TNORVEXFieldDefinition PseudoField(int16_t number, const char* name, uint8_t type, uint16_t size) {
    TNORVEXFieldDefinition field;
    field.FieldNum = static_cast<uint16_t>(number);
    field.FieldName = name;
    field.DataType = type;
    field.DataSize = size;
    return field;
  }

  void* FCipherState = nullptr;
};

}  // namespace test
}  // namespace norvex
