// Custom functions: the arguments go to the application's handler through the engine services as one
// parameter buffer described by one field definition per parameter.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/expr/expr_data_source.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/expr/param_blocks.h"

namespace norvex {

namespace {

// Parameter offsets are 16-bit: a buffer beyond them is not passed.
constexpr size_t kMaxParamBufferSize = 65535;
constexpr size_t kMaxParamNameLength = 60;

// Releases the registered BLOB and long-string blocks of one call on every way out.
class TParamBlockHandles {
 public:
  // Declaring the copy constructor, even as deleted, suppresses the implicit default one, so it is
  // asked for here.
  TParamBlockHandles() = default;
  // A copy would hold the same handles, and both destructors would release them.
  TParamBlockHandles(const TParamBlockHandles&) = delete;
  TParamBlockHandles& operator=(const TParamBlockHandles&) = delete;
  ~TParamBlockHandles() {
    for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
  }
  void Add(uint32_t handle) {
    // Zero stands for an argument that registered no block, so nothing is kept for release.
    if (handle != 0) FHandles.push_back(handle);
  }

 private:
  std::vector<uint32_t> FHandles;
};

// Builds the name the handler sees for one parameter. A column gives table, field and position
// joined by underscores; anything else gives the position alone, so a constant as third argument
// becomes Param_3.
std::string ParamName(const TNORVEXExprToken* call, const TNORVEXExprToken* argument, int32_t number) {
  std::string name;
  if (argument->FTokenType == etFIELD) {
    std::string table = argument->FSourceAlias;
    // When the call itself is bound to a data source, the table name comes from the argument's own
    // source and is empty if that source cannot answer. Otherwise the alias written in the
    // expression serves.
    if (dynamic_cast<TNORVEXExprDataSource*>(call->FDataSource) != nullptr) {
      auto* source = dynamic_cast<TNORVEXExprDataSource*>(argument->FDataSource);
      table = source != nullptr ? source->GetDataSourceTableName() : std::string();
    }
    name = table + "_" + argument->FFieldName + "_" + std::to_string(number);
  } else {
    name = "Param_" + std::to_string(number);
  }
  if (name.size() > kMaxParamNameLength) name.resize(kMaxParamNameLength);
  return name;
}

std::string UpperName(const std::string& name) {
  std::string upper = name;
  // The cast to uint8_t keeps bytes above 127 from reaching AnsiUpperChar as negative numbers.
  for (char& c : upper) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return upper;
}

}  // namespace

// Evaluates the arguments, measures them, packs them into one buffer and copies the handler's
// answer into the call token. In the buffer a parameter is one presence byte followed by its data,
// and the field offset points at the presence byte. Sizes 4 and 10 thus give offsets 0 and 5 and a
// buffer of 16 bytes.
void EvaluateCustomFunction(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprServices* services = GetExprServices();
  if (services == nullptr) return SetNullResult(call);
  if (call->FFunctionDefinition == nullptr) {
    // The definition found is kept on the token, so later evaluations of the same tree skip the
    // lookup.
    call->FFunctionDefinition = services->GetFunctionDefinitionByName(call->FTokenLiteral);
  }
  const TNORVEXFunctionDefinition* definition = call->FFunctionDefinition;
  // No definition, or a tree from a peer with fewer arguments than the definition asks for.
  if (definition == nullptr || call->ArgumentCount() < definition->ParamCount) return SetNullResult(call);
  int32_t count = definition->ParamCount;
  // This must come before the sizes are read, because evaluating a node can change its data size,
  // as a string concatenation does. Arguments beyond ParamCount are neither evaluated nor passed.
  for (int32_t i = 0; i < count; ++i) EvaluateExpressionNode(call->GetArgumentExpToken(i), context);

  size_t bufferSize = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TNORVEXExprToken* argument = call->GetArgumentExpToken(i);
    // The extra byte is the presence byte; a missing argument still takes that one byte. The
    // packing loop below must count the same way, or it would write past the buffer.
    bufferSize += static_cast<size_t>(std::max(argument != nullptr ? argument->GetParamDataSize() : 0, 0)) + 1;
  }
  // This limit is what makes the 16-bit casts of offset, size and count below lossless, since a
  // parameter takes at least one byte.
  if (bufferSize > kMaxParamBufferSize) return SetNullResult(call);

  // At least one byte is allocated, so a function without parameters still hands over a valid
  // pointer. The zero fill leaves a missing argument marked as not present.
  std::vector<uint8_t> buffer(std::max<size_t>(bufferSize, 1), 0);
  std::vector<TNORVEXFieldDefinition> definitions(static_cast<size_t>(count));
  // The blocks must outlive the handler call, so the holder lives in the function's scope and not
  // in the loop.
  TParamBlockHandles handles;
  size_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TNORVEXExprToken* argument = call->GetArgumentExpToken(i);
    TNORVEXFieldDefinition& field = definitions[static_cast<size_t>(i)];
    field.FieldNum = static_cast<uint16_t>(i + 1);
    field.Offset = static_cast<uint16_t>(offset);
    if (argument == nullptr) {
      offset += 1;
      continue;
    }
    field.FieldName = ParamName(call, argument, i + 1);
    field.DataType = argument->GetParamDataType();
    field.SubType = argument->GetParamSubType();
    auto size = static_cast<size_t>(std::max(argument->GetParamDataSize(), 0));
    field.DataSize = static_cast<uint16_t>(size);
    field.DataDecimals = argument->FDataDecimals;
    uint8_t* data = buffer.data() + offset + 1;
    handles.Add(argument->GetParamData(data));
    bool present = !argument->FIsNull;
    if (field.DataType == NORVEX_STRING) {
      auto* text = reinterpret_cast<char*>(data);
      size_t length = strnlen(text, size);
      // Trailing blanks are cut except for fixed-length text. A string left empty is then passed
      // as not present: three blanks count as NULL, while the same blanks in a FIXEDCHAR stay a
      // value.
      if (field.SubType != NORVEX_SUBTYPE_FIXEDCHAR) {
        while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
      }
      present = present && length > 0;
    }
    buffer[offset] = present ? 1 : 0;
    offset += size + 1;
  }

  // Declared outside the try block so that the catch branch can still free what the handler had
  // allocated before it raised.
  int32_t resultSize = 0;
  void* resultBuffer = nullptr;
  try {
    services->CustomFunction(UpperName(call->FTokenLiteral), static_cast<uint16_t>(count), definitions.data(),
                             buffer.data(), call->FDataType, call->FSubType, resultSize, resultBuffer);
    if (resultBuffer == nullptr || resultSize < 0) {
      DeAllocMem(resultBuffer);
      return SetNullResult(call);
    }
    // The size is set before Value() is asked for, because the copy writes resultSize bytes there.
    // The null flag needs no reset: EvaluateExpressionNode cleared it before calling this
    // evaluator.
    call->SetDataSize(resultSize);
    std::memcpy(call->Value(), resultBuffer, static_cast<size_t>(resultSize));
    DeAllocMem(resultBuffer);
  } catch (...) {
    // Whatever the application's handler raises stays inside the evaluation: the result is NULL.
    DeAllocMem(resultBuffer);
    SetNullResult(call);
  }
}

}  // namespace norvex
