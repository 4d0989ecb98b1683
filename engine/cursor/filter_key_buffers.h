#pragma once

#include <cstdint>
#include <vector>

namespace norvex {

// Hands a key buffer of a finished range plan back, so that the next plan on this thread takes it instead of
// allocating one; a buffer the spares have no room for is freed with its owner.
void GiveBackKeyBuffer(std::vector<uint8_t>& key);

// Every key buffer of a finished range plan (TNORVEXCursor::TFilterRangePlan).
template <typename TPlan>
void GiveBackPlanKeys(TPlan& plan) {
  for (auto* ranges : {&plan.Mark, &plan.Exclude}) {
    for (auto& range : *ranges) {
      GiveBackKeyBuffer(range.Begin);
      GiveBackKeyBuffer(range.End);
    }
  }
}

}  // namespace norvex
