#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// The states of a data set. Inactive, Browse, Edit, Insert and SetKey are the lasting states; CalcFields,
// Filter, NewValue, OldValue (and SetKey when entered for a moment) are temporary: a data set enters them
// only through TDataSet::TTempState, to read or write fields of another buffer, and tells its links nothing.
// BlockRead, CurValue and InternalCalc are never entered here; they keep their places for the states'
// ordinals.
enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// What a data set tells its links.
enum TDataEvent : uint8_t {
  deFieldChange,        // info: the field
  deRecordChange,       // info: the field, or none for the whole record
  deDataSetChange,      // the buffers were filled again
  deDataSetScroll,      // info: the rows the buffer window moved (positive: records left at the top)
  deLayoutChange,       // fields added, removed or rebound
  deUpdateRecord,       // fields must take the values that controls are still holding
  deUpdateState,        // the state changed
  deCheckBrowseMode,    // controls must end what they are editing
  dePropertyChange,     // a property that the links may show changed
};

// How GetRecord reads: the record the cursor stands on, or the one after or before it.
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

// Where a buffer's record stands; kept by the subclass in its buffers.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// The answer of a post, edit or delete error handler: fail raises the error again, abort raises the silent
// abort, retry runs the step once more.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TFieldKind : uint8_t { fkData, fkCalculated };

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

enum TLocateOption : uint8_t { loCaseInsensitive = 0, loPartialKey = 1 };
using TLocateOptions = uint8_t;  // bits 1 << TLocateOption
enum TFilterOption : uint8_t { foCaseInsensitive = 0, foNoPartialCompare = 1 };
using TFilterOptions = uint8_t;  // bits 1 << TFilterOption

constexpr uint8_t OptionBit(uint8_t option) { return static_cast<uint8_t>(1u << option); }

// A bookmark: the subclass's bytes that bring the cursor back to a record. Empty is no bookmark.
using TBookmark = std::vector<uint8_t>;

// A record buffer: memory that the subclass allocates, lays out and frees.
using TRecordBuffer = uint8_t*;

// Splits a list of names separated by ";" at position `pos` (0-based, advanced past the separator) into the
// next name, blanks around it removed. Answers an empty name once the list is used up.
std::string ExtractFieldName(const std::string& fields, size_t& pos);

}  // namespace norvex
