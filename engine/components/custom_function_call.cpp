// One call of a custom SQL function: the arguments go to OnCustomFunction as parameters, and the handler's
// variant result comes back as a value of the declared result type.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/components/custom_function_call.h"
#include "engine/components/engine_instance.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_types.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// The buffer a converted value is stored in: the longest text the conversions write and its terminator.
constexpr int32_t kResultBufferSize = 513;
constexpr size_t kMaxShortText = 512;
// Values stored from a variant carry four decimals (a currency's places).
constexpr uint8_t kResultDecimals = 4;

bool IsText(const Variant& value) { return value.VarType() == varString || value.VarType() == varBytes; }

// A text variant as 8-bit text: the platform's 8-bit string as it stands, its native string converted.
std::string AnsiText(const Variant& value) {
  return value.VarType() == varBytes ? value.AsBytes() : UTF8ToAnsi(value.AsString());
}

void* NewBlock(const void* bytes, size_t size, bool terminate) {
  void* block = AllocMem(static_cast<int64_t>(size + (terminate ? 1 : 0)));
  if (size > 0) std::memcpy(block, bytes, size);
  return block;
}

// Stores the variant by its kind; answers the native type stored (0: a kind that stores nothing) and the size.
uint8_t StoreByKind(const Variant& value, uint8_t* buffer, int32_t& size) {
  switch (value.VarType()) {
    case varSmallint:
    case varByte: {
      const auto v = static_cast<int16_t>(value.AsInteger());
      std::memcpy(buffer, &v, 2);
      size = 2;
      return NORVEX_SMALLINT;
    }
    case varInteger: {
      const int32_t v = value.AsInteger();
      std::memcpy(buffer, &v, 4);
      size = 4;
      return NORVEX_INTEGER;
    }
    case varSingle:
    case varDouble: {
      const double v = value.AsDouble();
      std::memcpy(buffer, &v, 8);
      size = 8;
      return NORVEX_FLOAT;
    }
    case varCurrency: {
      const TBcd bcd = CurrToTBCD(value.AsCurrency(), kResultDecimals);
      std::memcpy(buffer, &bcd, sizeof(bcd));
      size = sizeof(bcd);
      return NORVEX_BCD;
    }
    case varDate: {
      const double v = DateTimeToTimestamp(FloatToDateTime(value.AsDate()));
      std::memcpy(buffer, &v, 8);
      size = 8;
      return NORVEX_TIMESTAMP;
    }
    case varBoolean: {
      const uint16_t v = value.AsBoolean() ? 1 : 0;
      std::memcpy(buffer, &v, 2);
      size = 2;
      return NORVEX_BOOLEAN;
    }
    case varInt64: {
      const int64_t v = value.AsInt64();
      std::memcpy(buffer, &v, 8);
      size = 8;
      return NORVEX_LARGEINT;
    }
    case varString:
    case varBytes: {
      const std::string text = AnsiText(value);
      // Longer texts do not fit the conversion buffer: the value is null (only string and BLOB results,
      // taken whole above, can carry them).
      if (text.size() > kMaxShortText) return 0;
      std::memcpy(buffer, text.data(), text.size());
      buffer[text.size()] = 0;
      size = static_cast<int32_t>(text.size() + 1);
      return NORVEX_STRING;
    }
    default:
      // Unsigned 16-, 32- and 64-bit, signed 8-bit, arrays and the rest have no stored form.
      return 0;
  }
}

}  // namespace

void ConvertCustomFunctionResult(const Variant& result, uint8_t resultType, uint8_t resultSubType,
                                 int32_t& resultSize, void*& resultBuffer) {
  resultSize = 0;
  resultBuffer = nullptr;
  if (result.IsEmpty() || result.IsNull()) return;
  const bool longText = resultType == NORVEX_STRING && IsText(result) && AnsiText(result).size() > kMaxShortText;
  if (resultType == NORVEX_BLOB || longText) {
    if (!IsText(result)) return;
    const std::string text = AnsiText(result);
    const bool terminate = resultType == NORVEX_STRING || resultSubType == NORVEX_SUBTYPE_MEMO;
    resultBuffer = NewBlock(text.data(), text.size(), terminate);
    resultSize = static_cast<int32_t>(text.size() + (terminate ? 1 : 0));
    return;
  }
  void* block = AllocMem(kResultBufferSize);
  auto* buffer = static_cast<uint8_t*>(block);
  int32_t storedSize = 0;
  const uint8_t storedType = StoreByKind(result, buffer, storedSize);
  const uint16_t targetSize = GetDefaultDataSize(resultType, resultSubType);
  if (storedType == 0 ||
      !ConvertExpression(storedType, static_cast<uint16_t>(storedSize), kResultDecimals, resultType, targetSize,
                         kResultDecimals, buffer)) {
    DeAllocMem(block);
    return;
  }
  resultBuffer = block;
  resultSize = resultType == NORVEX_STRING
                   ? static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(buffer), kMaxShortText) + 1)
                   : targetSize;
}

void CustomFunctionCallback(void* clientData, const std::string& name, uint16_t paramCount,
                            const TNORVEXFieldDefinition* paramDefinitions, const uint8_t* paramBuffer,
                            uint8_t resultType, uint8_t resultSubType, int32_t& resultSize, void*& resultBuffer) {
  resultSize = 0;
  resultBuffer = nullptr;
  auto& self = *static_cast<TNORVEXEngineInstance*>(clientData);
  // A handler cleared after this call took the callback: no custom functions, a null value.
  auto handler = self.OnCustomFunction();
  if (!handler) return;
  // The parameters are this call's own and freed on every path. A handler that raises, or a result that does
  // not convert, makes the call's value null without an error: the expression's evaluation swallows what
  // passes from here.
  TNORVEXParams params(nullptr);
  params.PutNativeBuffer(paramCount, paramDefinitions, paramBuffer, NativeValuesSize(paramCount, paramDefinitions));
  Variant result = Variant::Null();
  (*handler)(&self, AnsiToUTF8(name), params, result);
  ConvertCustomFunctionResult(result, resultType, resultSubType, resultSize, resultBuffer);
}

}  // namespace norvex
