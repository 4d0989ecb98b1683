/*
 * Converts statement parameters between their message form and the engine's native buffer. Reading
 * gives each parameter an offset from a running total, has the value items matched against slots
 * derived from the definitions, and fills the caller's block once the checks have passed. Writing
 * checks the whole buffer in a first pass and packs in a second, numbering the BLOB parameters
 * alike in both. The two directions share one definition check and one width rule. A block that
 * was read can then have its BLOB slots rewritten in place to carry registered handles.
 */
#include "engine/storage/parameter_block.h"

#include <array>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/value_items.h"

namespace norvex {

namespace {

// Every item carries its 4-byte length before its bytes.
constexpr int64_t kItemLength = 4;
// A 32-bit size and a 32-bit number naming the bytes; with its not-null byte a BLOB takes 9 bytes
// of the area.
constexpr int32_t kBlobSlotSize = 8;
// A string parameter's value: at most 512 bytes of text and its zero byte.
constexpr int32_t kMaxStringSize = 513;

[[noreturn]] void RefuseWidth() { throw ENORVEXEngineError(NORVEX_UNCOMPRESS); }

// The bytes a definition takes in the value area: its not-null byte and its value.
int64_t SlotWidth(const TNORVEXFieldDefinition& definition) {
  return 1 + (definition.DataType == NORVEX_BLOB ? kBlobSlotSize : static_cast<int64_t>(definition.DataSize));
}

}  // namespace

void TNORVEXParameterBlock::Clear() {
  Definitions.clear();
  Buffer.clear();
  Blobs.clear();
}

TNORVEXRegisteredBlobs::TNORVEXRegisteredBlobs(TNORVEXParameterBlock& block) {
  // Reserved up front so that no push_back can throw between registering a handle and recording
  // it, which would leave the handle unreleased.
  FHandles.reserve(block.Blobs.size());
  size_t number = 0;
  try {
    for (const TNORVEXFieldDefinition& definition : block.Definitions) {
      if (definition.DataType != NORVEX_BLOB || number >= block.Blobs.size()) continue;
      const uint32_t handle = RegisterParamBlock(block.Blobs[number++].data());
      FHandles.push_back(handle);
      uint8_t* slot = block.Buffer.data() + definition.Offset;
      // Bytes 1 to 4 keep the size; the handle goes low byte first into bytes 5 to 8.
      for (int i = 0; i < 4; ++i) slot[5 + i] = static_cast<uint8_t>(handle >> (8 * i));
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handles registered so far
    // are released here.
    for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
    throw;
  }
}

TNORVEXRegisteredBlobs::~TNORVEXRegisteredBlobs() {
  for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
}

uint16_t CheckParameterDefinition(const TNORVEXFieldDefinition& definition) {
  const int32_t size = definition.DataSize;
  bool fits = false;
  switch (definition.DataType) {
    case NORVEX_STRING:
      fits = size >= 1 && size <= kMaxStringSize;
      break;
    case NORVEX_BLOB:
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      // Any size passes for a BLOB because SlotWidth ignores it and UnpackParameters overwrites
      // it.
      fits = true;
      break;
    case NORVEX_SMALLINT:
    case NORVEX_WORD:
    case NORVEX_BOOLEAN:
      fits = size == 2;
      break;
    case NORVEX_INTEGER:
    case NORVEX_DATE:
    case NORVEX_TIME:
      fits = size == 4;
      break;
    case NORVEX_FLOAT:
    case NORVEX_TIMESTAMP:
    case NORVEX_LARGEINT:
      fits = size == 8;
      break;
    case NORVEX_BCD:
      fits = size == 34;
      break;
    default:
      break;
  }
  return fits ? 0 : NORVEX_UNCOMPRESS;
}

void UnpackParameters(TNORVEXMessageBuffer& message, TNORVEXParameterBlock& block) {
  // Cleared before the first read, since the throws ahead of the try block do not pass through its
  // handler.
  block.Clear();
  const auto count = message.UnpackValue<uint16_t>();
  if (count > NORVEX_PARAMETER_BLOCK_MAX_COUNT) throw ENORVEXEngineError(NORVEX_REMOTEINVREQUEST);
  // Each definition needs at least 4 + 768 bytes, so a count of 3 with fewer than 2,316 bytes left
  // is refused before the vectors are sized by it.
  if (static_cast<int64_t>(count) * (kItemLength + NORVEX_FIELD_DEFINITION_SIZE) > message.RemainingSize())
    RefuseWidth();
  try {
    std::vector<TNORVEXFieldDefinition> definitions(count);
    std::vector<TNORVEXValueSlot> slots;
    slots.reserve(count);
    std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
    int64_t area = 0;
    for (TNORVEXFieldDefinition& definition : definitions) {
      message.Unpack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
      ReadWireFieldDefinition(record.data(), definition);
      if (CheckParameterDefinition(definition) != 0) RefuseWidth();
      const bool isBlob = definition.DataType == NORVEX_BLOB;
      if (isBlob) definition.DataSize = kBlobSlotSize;
      // Tested before the cast below, so the 16-bit offset cannot wrap.
      if (area + SlotWidth(definition) > NORVEX_PARAMETER_BLOCK_MAX_AREA) RefuseWidth();
      definition.Offset = static_cast<uint16_t>(area);
      area += SlotWidth(definition);
      slots.push_back({isBlob, isBlob ? 0 : static_cast<int32_t>(definition.DataSize)});
    }
    TNORVEXValueItems values;
    values.Unpack(message, slots);
    for (size_t i = 0; i < definitions.size(); ++i) {
      const TNORVEXFieldDefinition& definition = definitions[i];
      if (definition.DataType != NORVEX_STRING) continue;
      const uint8_t* slot = values.Buffer().data() + values.Offset(static_cast<int32_t>(i));
      // A null string is not searched. The text 'a', 'b', 'c' with a data size of 3 is refused,
      // because the search ends with the data size.
      if (slot[0] != 0 && std::memchr(slot + 1, 0, definition.DataSize) == nullptr) RefuseWidth();
    }
    block.Definitions = std::move(definitions);
    block.Buffer = values.Buffer();
    block.Blobs.reserve(static_cast<size_t>(values.BlobCount()));
    for (int32_t number = 0; number < values.BlobCount(); ++number)
      block.Blobs.push_back(values.Blob(number));
  } catch (...) {
    // Copying the BLOBs may throw after Definitions and Buffer are set; the caller must not see
    // such a half-filled block.
    block.Clear();
    throw;
  }
}

void PackParameters(TNORVEXMessageBuffer& message, const std::vector<TNORVEXFieldDefinition>& definitions,
                    const std::vector<uint8_t>& values, const std::vector<std::string_view>& blobs) {
  if (values.empty()) {
    message.PackValue<uint16_t>(0);
    return;
  }
  if (definitions.size() > static_cast<size_t>(NORVEX_PARAMETER_BLOCK_MAX_COUNT)) RefuseWidth();
  size_t blobCount = 0;
  for (const TNORVEXFieldDefinition& definition : definitions) {
    if (CheckParameterDefinition(definition) != 0) RefuseWidth();
    if (static_cast<int64_t>(definition.Offset) + SlotWidth(definition) > static_cast<int64_t>(values.size()))
      RefuseWidth();
    if (definition.DataType != NORVEX_BLOB) continue;
    // The limit keeps the item's length field and its bytes together within a 32-bit integer.
    if (blobCount >= blobs.size() || blobs[blobCount].size() > static_cast<size_t>(INT32_MAX - kItemLength))
      RefuseWidth();
    ++blobCount;
  }
  message.PackValue<uint16_t>(static_cast<uint16_t>(definitions.size()));
  std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
  for (const TNORVEXFieldDefinition& definition : definitions) {
    WriteWireFieldDefinition(record.data(), definition);
    message.Pack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
  }
  blobCount = 0;
  for (const TNORVEXFieldDefinition& definition : definitions) {
    const uint8_t* slot = values.data() + definition.Offset;
    if (definition.DataType != NORVEX_BLOB) {
      message.Pack(slot, static_cast<int32_t>(SlotWidth(definition)));
      continue;
    }
    const std::string_view bytes = blobs[blobCount++];
    // The last 4 bytes stay zero, so the number or handle held in the slot does not go out.
    std::array<uint8_t, 9> head{};
    head[0] = slot[0];
    const auto size = static_cast<int32_t>(bytes.size());
    std::memcpy(head.data() + 1, &size, 4);
    message.Pack(head.data(), static_cast<int32_t>(head.size()));
    message.Pack(bytes.data(), size);
  }
}

}  // namespace norvex
