#include "engine/storage/buffer_number_table.h"

#include <bit>

namespace norvex {

void TNORVEXBufferNumberTable::Rehash(size_t slots) {
  std::vector<TSlot> old(slots);  // allocated first: a failure leaves the table as it was
  old.swap(FSlots);
  FMask = slots - 1;
  FShift = 64 - std::countr_zero(slots / kRun);
  for (const TSlot& s : old) {
    if (s.Buffer == nullptr) continue;
    size_t i = Home(s.Number);
    while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
    FSlots[i] = s;
  }
}

void TNORVEXBufferNumberTable::Insert(int32_t number, TNORVEXBuffer* buffer) {
  // At most half full after the insertion, so that a lookup of a number that is not filed stops soon too.
  const size_t needed = static_cast<size_t>(FCount) + 1;
  if (FSlots.empty() || needed * 2 > FSlots.size()) Rehash(FSlots.empty() ? kMinSlots : FSlots.size() * 2);
  size_t i = Home(number);
  while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
  FSlots[i] = TSlot{number, buffer};
  ++FCount;
}

void TNORVEXBufferNumberTable::Remove(int32_t number) {
  if (FCount == 0) return;
  size_t i = Home(number);
  for (;; i = (i + 1) & FMask) {
    if (FSlots[i].Buffer == nullptr) return;
    if (FSlots[i].Number == number) break;
  }
  // Backward shift: every later slot of the probe chain whose home does not lie cyclically in (i, j] moves
  // into the hole, so that a lookup never meets an empty slot before its number.
  for (size_t j = (i + 1) & FMask;; j = (j + 1) & FMask) {
    if (FSlots[j].Buffer == nullptr) break;
    const size_t home = Home(FSlots[j].Number);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    FSlots[i] = FSlots[j];
    i = j;
  }
  FSlots[i] = TSlot{};
  --FCount;
}

void TNORVEXBufferNumberTable::Clear() {
  std::vector<TSlot>().swap(FSlots);
  FMask = 0;
  FShift = 64;
  FCount = 0;
}

}  // namespace norvex
