// Locating through a temporary filter: the way of Locate for fields that lead no usable index.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// A new token joined under its parent.
TNORVEXExprToken* AttachToken(TNORVEXExprToken* parent, TNORVEXExprToken*& slot, TNORVEXExprTokenType type) {
  auto* token = new TNORVEXExprToken;
  token->FTokenType = type;
  token->FUpperExpToken = parent;
  slot = token;
  return token;
}

void SetBooleanResult(TNORVEXExprToken* token) {
  token->FDataType = NORVEX_BOOLEAN;
  token->SetDataSize(2);
}

}  // namespace

bool TNORVEXCursor::FilterLocate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
                                 bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer) {
  if (recordBuffer == nullptr || fields == nullptr || numberOfFields == 0) return false;
  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(bookmark.data());

  // field1 = value1 AND field2 = value2 ..., left-deep; a null value compares with a null constant.
  TNORVEXExprTree tree;
  for (uint16_t i = 0; i < numberOfFields; ++i) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(fields[i]);
    auto compare = std::make_unique<TNORVEXExprToken>();
    compare->FTokenType = etCOMPARE;
    compare->FTokenOperator = eoEQ;
    compare->FCaseInsensitive = isCaseInsensitive;
    SetBooleanResult(compare.get());
    TNORVEXExprToken* left = AttachToken(compare.get(), compare->FLeftExpToken, etFIELD);
    left->FFieldName = field.FieldName;
    left->FFieldNumber = field.FieldNum;
    left->FDataType = field.DataType;
    left->FSubType = field.SubType;
    left->SetDataSize(field.DataSize);
    left->FDataDecimals = field.DataDecimals;
    TNORVEXExprToken* right = AttachToken(compare.get(), compare->FRightExpToken, etCONST);
    right->FDataType = field.DataType;
    right->FSubType = field.SubType;
    right->SetDataSize(field.DataSize);
    right->FDataDecimals = field.DataDecimals;
    const bool hasValue = recordBuffer[field.Offset] != 0;
    if (hasValue) {
      std::memcpy(right->Value(), recordBuffer + field.Offset + 1, field.DataSize);
      // A text filling its whole data area ends at the field's length.
      if (field.DataType == NORVEX_STRING && field.DataSize > 0) right->Value()[field.DataSize - 1] = 0;
    } else {
      right->FIsNull = true;
    }
    if (i + 1 == numberOfFields && field.DataType == NORVEX_STRING && hasValue)
      compare->FPartialLength = lastPartialLength;

    if (!tree) {
      tree.reset(compare.release());
      continue;
    }
    auto joined = std::make_unique<TNORVEXExprToken>();
    joined->FTokenType = etBINARY;
    joined->FTokenOperator = eoAND;
    joined->FTokenLiteral = "AND";
    SetBooleanResult(joined.get());
    joined->FLeftExpToken = tree.release();
    joined->FLeftExpToken->FUpperExpToken = joined.get();
    joined->FRightExpToken = compare.release();
    joined->FRightExpToken->FUpperExpToken = joined.get();
    tree.reset(joined.release());
  }

  TNORVEXAddFilterOptions options;
  options.UseExisting = true;
  options.CalculateCosts = true;
  options.CaseInsensitive = isCaseInsensitive;
  options.NoPartialMatch = false;
  int32_t filterHandle = 0;
  bool found = false;
  try {
    // The filter owns the tree once added; a failed call leaves it here.
    AddFilter(nullptr, nullptr, tree.get(), true, nullptr, options, filterHandle);
    tree.release();
    ActivateFilter(filterHandle);
    if (GetRecordCount() != 0) {
      // The first match in the reader's order.
      const bool backwards = ReadsBackwards();
      GotoIndexEnd(!backwards);
      FBOF = false;
      FEOF = false;
      RefreshCurrentRecord(backwards ? TNORVEXReadDirection::rdBackward : TNORVEXReadDirection::rdForward);
      VerifyCurrentRecord(backwards ? 2 : 1);
      found = GetRecordCount() != 0;
    }
    const int32_t handle = filterHandle;
    filterHandle = 0;
    DropFilter(handle);
  } catch (...) {
    if (filterHandle != 0) {
      try {
        DropFilter(filterHandle);
      } catch (...) {
        // The first error is the one reported; the filter is gone from the handle table either way.
      }
    }
    SetToBookmark(bookmark.data(), true, true);
    throw;
  }
  if (!found) {
    SetToBookmark(bookmark.data(), true, true);
    return false;
  }
  if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return true;
}

}  // namespace norvex
