#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "platform/base/variant.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/params.h"

namespace norvex {

class TDataSet;

// The kind of change a data provider applies for one record of a delta.
enum TUpdateKind : uint8_t { ukModify = 0, ukInsert = 1, ukDelete = 2 };

// Why applying one record of a delta failed: the native error text (the message), where it happened, the
// error code, the code of the update error before it (0 for none), and the exception it wraps.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& nativeError, const std::string& context, int32_t errorCode, int32_t previousError,
               std::exception_ptr originalException)
      : EDatabaseError(nativeError),
        FContext(context),
        FErrorCode(errorCode),
        FPreviousError(previousError),
        FOriginalException(std::move(originalException)) {}

  const std::string& Context() const { return FContext; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t PreviousError() const { return FPreviousError; }
  std::exception_ptr OriginalException() const { return FOriginalException; }

 private:
  std::string FContext;
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

// An attribute a data set adds to the data packets a provider builds from it.
struct TPacketAttribute {
  std::string Name;
  Variant Value;
  bool IncludeInDelta = false;
};

// What a data provider asks of a data set: its table, keys and order, parameters and command text,
// transactions and statements, and the application of one record of a client's changes (the delta: a data
// set whose fields give each changed record's old values and, for changed fields, new ones; a field without a
// new value answers an unassigned NewValue).
//
// The bodies here are the framework's answers for a data set that supports none of it.
class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;

  // ---- Source description ----
  virtual std::string PSGetTableName() { return {}; }
  // Key fields separated by ";".
  virtual std::string PSGetKeyFields() { return {}; }
  // A new definition of the order in which the data set delivers its records, or none.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  // New definitions of the indexes whose options share a bit with `types` (all of them for no types), or none.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions types) { return nullptr; }
  virtual void PSGetAttributes(std::vector<TPacketAttribute>& list) {}
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  // The character that quotes names in the data set's SQL.
  virtual std::string PSGetQuoteChar() { return {}; }

  // ---- Command, parameters, execution ----
  virtual void PSSetCommandText(const std::string& commandText) {}
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& params) {}
  virtual void PSExecute() { throw EDatabaseError("The data set runs no command"); }
  // Runs one SQL text with parameters; with resultSet, the data set that ran it is handed to the caller.
  // Answers the rows affected.
  virtual int32_t PSExecuteStatement(const std::string& sql, const TParams& params,
                                     std::unique_ptr<TDataSet>* resultSet = nullptr) {
    throw EDatabaseError("The data set runs no SQL statements");
  }
  // Back to the data set's first state for a new request.
  virtual void PSReset() {}

  // ---- Transactions ----
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool commit) {}

  // ---- Applying changes ----
  // Applies one record of the delta itself; false leaves it to the provider.
  virtual bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) { return false; }
  // The update error for an exception raised while applying a record (prev: the one before, or none).
  virtual EUpdateError PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev);
};

// Copies of the definitions whose options share a bit with `types`, or of all of them for no types.
std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types);

}  // namespace norvex
