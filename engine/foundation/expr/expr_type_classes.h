/*
 * Names the sets of data types and subtypes that the verifier tests operand tokens against.
 * CheckTypes takes a type set and a subtype set and tests each on its own, so a pair of sets
 * admits every combination of its members: kNumericTypes with kNumericSubTypes would pass a
 * smallint marked as money. GetTypeLiterals words the error messages from the same sets, so a
 * member added here changes both what is accepted and what the user is told was expected.
 */
#pragma once

#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/native_types.h"

namespace norvex {

// The type and subtype sets the verifier's checks name.

constexpr TNORVEXDataTypeSet kStringTypes{NORVEX_STRING};
// Memo is left out, so a check that has to admit memos takes kTextSubTypes instead.
constexpr TNORVEXSubTypeSet kStringSubTypes{NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_FIXEDCHAR, NORVEX_SUBTYPE_GUID};
// Strings and memos together.
constexpr TNORVEXSubTypeSet kTextSubTypes{NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MEMO, NORVEX_SUBTYPE_FIXEDCHAR,
                                          NORVEX_SUBTYPE_GUID};

// The operands of MOD, and what may be added to a date, time or timestamp.
constexpr TNORVEXDataTypeSet kIntegerTypes{NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_WORD, NORVEX_LARGEINT};
constexpr TNORVEXSubTypeSet kIntegerSubTypes{NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_AUTOINC};
// Booleans and the integers that may stand for them: what a boolean can be tested equal to, and
// the types TransformBooleanExpression turns into a comparison with TRUE.
constexpr TNORVEXDataTypeSet kBooleanClassTypes{NORVEX_BOOLEAN, NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_WORD,
                                                NORVEX_LARGEINT};
constexpr TNORVEXDataTypeSet kNumericTypes{NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_FLOAT,
                                           NORVEX_BCD,      NORVEX_WORD,    NORVEX_LARGEINT};
constexpr TNORVEXSubTypeSet kNumericSubTypes{NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MONEY, NORVEX_SUBTYPE_AUTOINC};
constexpr TNORVEXDataTypeSet kDateTimeTypes{NORVEX_DATE, NORVEX_TIME, NORVEX_TIMESTAMP};
// The union of the numeric and the date and time types. It serves the left side of a subtraction
// and the right side of integer + x, where 5 + date is allowed as well as date + 5.
constexpr TNORVEXDataTypeSet kNumericDateTimeTypes{NORVEX_DATE, NORVEX_SMALLINT, NORVEX_INTEGER,
                                                   NORVEX_FLOAT, NORVEX_BCD,      NORVEX_TIME,
                                                   NORVEX_TIMESTAMP, NORVEX_WORD, NORVEX_LARGEINT};
// kNumericDateTimeTypes plus strings; booleans, BLOBs and byte strings stay out.
constexpr TNORVEXDataTypeSet kStringNumericDateTimeTypes{NORVEX_STRING, NORVEX_DATE,      NORVEX_SMALLINT,
                                                         NORVEX_INTEGER, NORVEX_FLOAT,    NORVEX_BCD,
                                                         NORVEX_TIME,    NORVEX_TIMESTAMP, NORVEX_WORD,
                                                         NORVEX_LARGEINT};
constexpr TNORVEXSubTypeSet kStringNumericDateTimeSubTypes{NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MONEY,
                                                           NORVEX_SUBTYPE_AUTOINC, NORVEX_SUBTYPE_FIXEDCHAR,
                                                           NORVEX_SUBTYPE_GUID};

// Every type a value can be stored in, with every subtype but wide char.
constexpr TNORVEXDataTypeSet kEqualityLeftTypes{NORVEX_STRING, NORVEX_DATE,    NORVEX_BLOB,     NORVEX_BOOLEAN,
                                                NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_FLOAT,  NORVEX_BCD,
                                                NORVEX_BYTES,  NORVEX_TIME,    NORVEX_TIMESTAMP, NORVEX_WORD,
                                                NORVEX_VARBYTES, NORVEX_LARGEINT};
constexpr TNORVEXSubTypeSet kStorableSubTypes{NORVEX_SUBTYPE_NONE,    NORVEX_SUBTYPE_MONEY,     NORVEX_SUBTYPE_MEMO,
                                              NORVEX_SUBTYPE_GRAPHIC, NORVEX_SUBTYPE_AUTOINC,   NORVEX_SUBTYPE_FIXEDCHAR,
                                              NORVEX_SUBTYPE_GUID};
// Ordering: no booleans, no graphics.
constexpr TNORVEXDataTypeSet kOrderingLeftTypes{NORVEX_STRING,  NORVEX_DATE,  NORVEX_BLOB,      NORVEX_SMALLINT,
                                                NORVEX_INTEGER, NORVEX_FLOAT, NORVEX_BCD,       NORVEX_BYTES,
                                                NORVEX_TIME,    NORVEX_TIMESTAMP, NORVEX_WORD,  NORVEX_VARBYTES,
                                                NORVEX_LARGEINT};
// The storable subtypes without graphic. The left operand of + is checked against this set too.
constexpr TNORVEXSubTypeSet kOrderingLeftSubTypes{NORVEX_SUBTYPE_NONE,    NORVEX_SUBTYPE_MONEY,
                                                  NORVEX_SUBTYPE_MEMO,    NORVEX_SUBTYPE_AUTOINC,
                                                  NORVEX_SUBTYPE_FIXEDCHAR, NORVEX_SUBTYPE_GUID};
// The ordering types less the two byte string types. A BLOB that is no memo still passes this set;
// CheckBinaryTypes stops it by accepting nothing on its right.
constexpr TNORVEXDataTypeSet kAddLeftTypes{NORVEX_STRING, NORVEX_DATE, NORVEX_BLOB, NORVEX_SMALLINT,
                                           NORVEX_INTEGER, NORVEX_FLOAT, NORVEX_BCD, NORVEX_TIME,
                                           NORVEX_TIMESTAMP, NORVEX_WORD, NORVEX_LARGEINT};
// What an integer is compared with or assigned from.
constexpr TNORVEXDataTypeSet kIntegerComparandTypes{NORVEX_BOOLEAN, NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_FLOAT,
                                                    NORVEX_BCD,     NORVEX_WORD,     NORVEX_LARGEINT};

}  // namespace norvex
