/*
 * Supplies the default wrapping of an apply failure in an update error, and the copying of index
 * definitions chosen by option bits.
 */
#include "platform/dataset/provider.h"

namespace norvex {

EUpdateError IProviderSupport::PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) {
  const int32_t previous = prev != nullptr ? prev->ErrorCode() : 0;
  try {
    std::rethrow_exception(e);
  } catch (const EUpdateError& error) {
    // This handler must precede the std::exception one, which would also match and lose the
    // context and code.
    return EUpdateError(error.what(), error.Context(), error.ErrorCode(), previous, e);
  } catch (const std::exception& error) {
    return EUpdateError(error.what(), {}, 0, previous, e);
  } catch (...) {
    return EUpdateError("Unknown error", {}, 0, previous, e);
  }
}

std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types) {
  auto result = std::make_unique<TIndexDefs>(nullptr);
  for (int i = 0; i < defs.Count(); ++i) {
    const TIndexDef* def = defs.Items(i);
    // With types 0 nothing is skipped; otherwise one shared bit is enough.
    if (types != 0 && (def->Options() & types) == 0) continue;
    result->Add(def->Name(), def->Fields(), def->Options())->SetDescFields(def->DescFields());
  }
  // Marks the new list as already up to date.
  result->SetUpdated(true);
  return result;
}

}  // namespace norvex
