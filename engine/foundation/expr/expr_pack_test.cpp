/*
 * Tests the packed format from both sides. Item and Record spell out records byte by byte, so the
 * packer is compared with bytes it did not produce itself, while TTreeMaker grows random trees for
 * round trips. RefusedAsDamaged is the common judge for bad input: it tells a refusal from an
 * accepted tree, and sends an accepted tree through the packer once more. Tests that may provoke a
 * refusal set up TTestExprServices first, since the error is raised through the expression
 * services.
 */
#include "engine/foundation/expr/expr_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_test_support.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace {

using test::TRaisedExprError;
using test::TTestExprServices;

// ---- Hand-written records ----

void Item(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  // Writes the form TPackReader::ReadCount expects, a four-byte count and then the bytes. An empty
  // vector still costs four bytes, which is why a record without strings or value is not empty.
  uint8_t count[4];
  PutU32(count, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), count, count + 4);
  out.insert(out.end(), bytes.begin(), bytes.end());
}
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Lowest byte first: 225 gives 225, 0, 0, 0, and 300 gives 44, 1, 0, 0.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The tests fill this by position in braces, so the order of the members matters and a new one
// belongs at the end. Members left out stay empty or zero.
struct TRecord {
  std::string Literal;
  uint8_t Kind = 0;
  uint8_t Operator = 0;
  std::string FieldName;
  std::vector<uint8_t> Value;
  uint8_t IsNull = 0;
  uint8_t DataType = 0;
  uint32_t Left = 0, Right = 0, ArgumentCount = 0, Arguments = 0;
};

// The order of the items must follow ReadRecord exactly, because an item carries a length and no
// name. The size is 111 plus the lengths of the literal, the field name and the value.
void Record(std::vector<uint8_t>& out, const TRecord& r) {
  Item(out, Text(r.Literal));
  Item(out, {r.Kind});
  Item(out, {r.Operator});
  Item(out, {0});  // optimisation level
  Item(out, Text(r.FieldName));
  Item(out, {0, 0});  // field number
  Item(out, U32(static_cast<uint32_t>(r.Value.size())));
  Item(out, r.Value);
  Item(out, {r.IsNull});
  Item(out, U32(0));  // partial length
  Item(out, {0});     // case-insensitive
  Item(out, {0});     // descending
  Item(out, {r.DataType});
  Item(out, {0});  // subtype
  Item(out, {0});  // decimals
  Item(out, U32(r.Left));
  Item(out, U32(r.Right));
  Item(out, U32(r.ArgumentCount));
  Item(out, U32(r.Arguments));
}

// Copies the block into a vector and frees it at once, so the tests need not release it. If
// packing throws, nothing has been handed over and there is nothing to free.
std::vector<uint8_t> Pack(TNORVEXExprToken* tree) {
  uint8_t* buffer = nullptr;
  int32_t size = PackExpressionTokens(tree, buffer);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  DeAllocMem(buffer);
  return bytes;
}

// Sets just the kind, operator and literal; data type, value and children are the test's business,
// which lets it build shapes the unpacker must refuse.
TNORVEXExprTree Token(TNORVEXExprTokenType kind, TNORVEXExprOperator op, const std::string& literal) {
  TNORVEXExprTree token(new TNORVEXExprToken);
  token->FTokenType = kind;
  token->FTokenOperator = op;
  token->FTokenLiteral = literal;
  return token;
}

// The literal and the value are stored separately, so the record is 111 bytes plus the decimal
// digits plus 4. Integer(1) takes 116 bytes.
TNORVEXExprTree Integer(int32_t value) {
  TNORVEXExprTree token = Token(etCONST, eoNOTDEFINED, std::to_string(value));
  token->FDataType = NORVEX_INTEGER;
  token->SetDataSize(4);
  std::memcpy(token->Value(), &value, 4);
  return token;
}

// The name goes into the record twice, as literal and as field name, so a one-letter field takes
// 113 bytes.
TNORVEXExprTree Field(const std::string& name) {
  TNORVEXExprTree token = Token(etFIELD, eoNOTDEFINED, name);
  token->FFieldName = name;
  return token;
}

TEST(ExprPack, ConstantRecordIs117Bytes) {
  TNORVEXExprTree constant = Integer(42);
  std::vector<uint8_t> golden;
  Record(golden, {"42", etCONST, eoNOTDEFINED, "", {42, 0, 0, 0}, 0, NORVEX_INTEGER});
  // 111 fixed bytes, 2 for the literal "42" and 4 for the value.
  ASSERT_EQ(golden.size(), 117u);
  EXPECT_EQ(constant->GetTotalPackSize(), 117);
  EXPECT_EQ(Pack(constant.get()), golden);
}

TEST(ExprPack, TreeIsPreOrderWithAbsoluteOffsets) {
  // a + 1: the root (112 bytes) at 0, the field a (113 bytes) at 112, the constant (116 bytes) at 225.
  TNORVEXExprTree root = Token(etBINARY, eoADD, "+");
  // A token holds its children as raw pointers, hence the release: the holder gives up ownership
  // as the parent takes the child.
  root->FLeftExpToken = Field("a").release();
  root->FRightExpToken = Integer(1).release();
  std::vector<uint8_t> golden;
  // The offsets come from the sizes before them: 111 + 1 is 112 for the root, and 112 + 113 is 225
  // for the right child.
  Record(golden, {"+", etBINARY, eoADD, "", {}, 0, 0, 112, 225, 0, 0});
  Record(golden, {"a", etFIELD, eoNOTDEFINED, "a", {}, 0, 0});
  Record(golden, {"1", etCONST, eoNOTDEFINED, "", {1, 0, 0, 0}, 0, NORVEX_INTEGER});
  ASSERT_EQ(golden.size(), 341u);
  EXPECT_EQ(Pack(root.get()), golden);
  EXPECT_EQ(root->FLeftPackOffset, 112);
  EXPECT_EQ(root->FRightPackOffset, 225);

  // A function's arguments follow its record.
  TNORVEXExprTree upper = Token(etFUNC, eoUPPER, "UPPER");
  upper->SetArgumentExpToken(0, Field("a").release());
  std::vector<uint8_t> call;
  // The record ends at 111 + 5 = 116, where its one argument begins.
  Record(call, {"UPPER", etFUNC, eoUPPER, "", {}, 0, 0, 0, 0, 1, 116});
  Record(call, {"a", etFIELD, eoNOTDEFINED, "a", {}, 0, 0});
  EXPECT_EQ(Pack(upper.get()), call);

  TTestExprServices services;
  TNORVEXExprTree back;
  EXPECT_EQ(UnpackExpressionTokens(golden.data(), static_cast<int64_t>(golden.size()), back), 341);
  EXPECT_TRUE(CompareExpressionTokens(root.get(), back.get()));
  EXPECT_EQ(back->FRightExpToken->FTokenLiteral, "1");
}

TEST(ExprPack, NullTreeAndNullBuffer) {
  uint8_t* buffer = nullptr;
  EXPECT_EQ(PackExpressionTokens(nullptr, buffer), 0);
  EXPECT_EQ(buffer, nullptr);
  // Starts with a tree in place, to show that a null buffer still clears the caller's variable.
  TNORVEXExprTree tree = Integer(1);
  EXPECT_EQ(UnpackExpressionTokens(nullptr, 0, tree), 0);
  EXPECT_EQ(tree, nullptr);
}

TEST(ExprPack, ValueBuffersFollowTheReceivedSize) {
  TTestExprServices services;
  struct Case { int32_t size; int32_t capacity; };
  // The pairs are data size and expected capacity after unpacking: 2000 bytes get exactly 2000, 10
  // bytes get 1024, and an empty value gets no buffer.
  for (const Case& c : {Case{2000, 2000}, Case{10, 1024}, Case{0, 0}}) {
    SCOPED_TRACE(c.size);
    TNORVEXExprTree token = Token(etCONST, eoNOTDEFINED, "x");
    // A byte type is used because a string constant would also need a terminating zero to be
    // accepted.
    token->FDataType = NORVEX_BYTES;
    token->SetDataSize(c.size);
    std::vector<uint8_t> bytes = Pack(token.get());
    TNORVEXExprTree back;
    UnpackExpressionTokens(bytes.data(), static_cast<int64_t>(bytes.size()), back);
    EXPECT_EQ(back->ValueBufferSize(), c.capacity);
    EXPECT_EQ(back->DataSize(), c.size);
  }
}

TEST(ExprPack, AnEmptyArgumentEntryIsRefused) {
  TNORVEXExprTree call = Token(etFUNC, eoCOALESCE, "COALESCE");
  call->SetArgumentExpToken(1, Integer(1).release());  // entry 0 stays empty
  uint8_t* buffer = nullptr;
  // The size pass meets the empty entry before the block is allocated, so the buffer variable is
  // still null afterwards.
  EXPECT_THROW(PackExpressionTokens(call.get(), buffer), Exception);
  EXPECT_EQ(buffer, nullptr);
}

TEST(ExprPack, QualifiedColumnsLoseTheirAliasOnTheWire) {
  TTestExprServices services;
  TNORVEXExprTree field = Field("a");
  // The alias and the line have no item in the record. They come back at their defaults, and the
  // comparison therefore reports a difference.
  field->FSourceAlias = "t";
  field->FLine = 2;
  std::vector<uint8_t> bytes = Pack(field.get());
  TNORVEXExprTree back;
  UnpackExpressionTokens(bytes.data(), static_cast<int64_t>(bytes.size()), back);
  EXPECT_EQ(back->FSourceAlias, "");
  EXPECT_EQ(back->FLine, 0);
  EXPECT_FALSE(CompareExpressionTokens(field.get(), back.get()));
}

// ---- Random trees ----

class TTreeMaker {
 public:
  // The sequence of std::mt19937 for a given seed is fixed by the standard, so a run can be
  // repeated.
  explicit TTreeMaker(uint32_t seed) : FRandom(seed) {}

  // Builds trees that NodeShapeRunnable accepts, since the round-trip test expects success. At
  // depth 1 or below just the three leaf kinds can be picked, which ends the recursion. CASE puts
  // an extra level of option and result nodes in between, so a tree can be deeper than the number
  // passed in.
  TNORVEXExprTree Make(int depth) {
    int choice = depth <= 1 ? Pick(3) : Pick(9);
    switch (choice) {
      case 0: return Integer(static_cast<int32_t>(FRandom()));
      case 1: {
        TNORVEXExprTree text = Token(etCONST, eoNOTDEFINED, "'s'");
        text->FDataType = NORVEX_STRING;
        // Lengths from 0 to 1499 fall on both sides of the 1024-byte capacity. The value keeps its
        // terminating zero even when the token is then marked NULL, as a NULL text with a data
        // size is still checked for one.
        text->SetValueText(std::string(static_cast<size_t>(Pick(1500)), 'k'));
        text->FIsNull = Pick(4) == 0;
        return text;
      }
      case 2: {
        TNORVEXExprTree field = Field("col" + std::to_string(Pick(50)));
        field->FFieldNumber = static_cast<uint16_t>(Pick(60000));
        field->FDescending = Pick(2) == 1;
        field->FCaseInsensitive = Pick(2) == 1;
        field->FPartialLength = Pick(9);
        return field;
      }
      case 3: {
        TNORVEXExprTree node = Token(etUNARY, Pick(2) ? eoNOT : eoMINUS, "NOT");
        node->FLeftExpToken = Make(depth - 1).release();
        return node;
      }
      case 4:
      case 5: {
        const TNORVEXExprOperator ops[] = {eoAND, eoOR, eoEQ, eoLE, eoADD, eoMUL, eoMOD};
        TNORVEXExprTree node = Token(Pick(5) == 0 ? etCOMPARE : etBINARY, ops[Pick(7)], "op");
        // A compare node may carry eoEQ or eoNE and nothing else, so the operator drawn above is
        // replaced.
        if (node->FTokenType == etCOMPARE) node->FTokenOperator = eoNE;
        node->FLeftExpToken = Make(depth - 1).release();
        node->FRightExpToken = Make(depth - 1).release();
        return node;
      }
      case 6: {
        TNORVEXExprTree node = Token(etEXTBINARY, Pick(2) ? eoIN : eoNOTBETWEEN, "IN");
        // Three is the minimum for NOT BETWEEN; IN would pass with two.
        int count = 3 + Pick(3);
        for (int i = 0; i < count; ++i) node->SetArgumentExpToken(i, Make(depth - 1).release());
        return node;
      }
      case 7: {
        TNORVEXExprTree node = Token(etFUNC, Pick(2) ? eoCOALESCE : eoCUSTOMFUNC, "F");
        int count = 1 + Pick(4);
        for (int i = 0; i < count; ++i) node->SetArgumentExpToken(i, Make(depth - 1).release());
        node->FDataType = NORVEX_FLOAT;
        node->FDataDecimals = static_cast<uint8_t>(Pick(5));
        return node;
      }
      default: {
        TNORVEXExprTree node = Token(etFUNC, eoCASE, "CASE");
        TNORVEXExprTree options = Token(etFUNC, eoCASEOPTION, "CASE");
        TNORVEXExprTree results = Token(etFUNC, eoCASERESULT, "CASE");
        int conditions = 1 + Pick(2);
        for (int i = 0; i < conditions; ++i) options->SetArgumentExpToken(i, Make(depth - 1).release());
        // Runs to conditions inclusive, giving the results the one extra entry that the CASE rule
        // asks for.
        for (int i = 0; i <= conditions; ++i) results->SetArgumentExpToken(i, Make(depth - 1).release());
        node->SetArgumentExpToken(0, options.release());
        node->SetArgumentExpToken(1, results.release());
        return node;
      }
    }
  }

  // Answers 0 to n - 1, so n must be greater than zero.
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint32_t>(n)); }

 private:
  std::mt19937 FRandom;
};

TEST(ExprPack, RandomTreesRoundTrip) {
  TTestExprServices services;
  TTreeMaker maker(20261213);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    TNORVEXExprTree tree = maker.Make(5);
    std::vector<uint8_t> bytes = Pack(tree.get());
    TNORVEXExprTree back;
    ASSERT_EQ(UnpackExpressionTokens(bytes.data(), static_cast<int64_t>(bytes.size()), back),
              static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), back.get()));
    // Packing the rebuilt tree must give the same bytes, which also covers record items that the
    // tree comparison might not look at.
    EXPECT_EQ(Pack(back.get()), bytes);

    // The numbering of old peers: translate, pack, unpack as translated.
    TNORVEXExprTree copy = CopyExpressionTokens(tree.get());
    // Translation changes the tokens in place. It works on a copy so that the original remains to
    // compare with.
    TranslateExpressionTokens(copy.get());
    std::vector<uint8_t> old = Pack(copy.get());
    TNORVEXExprTree fromOld;
    UnpackExpressionTokens(old.data(), static_cast<int64_t>(old.size()), fromOld, true);
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), fromOld.get()));
    // Undoing the translation on the copy shows that the two calls are inverses, without packing
    // in between.
    UntranslateExpressionTokens(copy.get());
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), copy.get()));
  }
}

// Unpacks and answers whether 15002 was raised; a tree that comes back must be one the evaluator can run,
// which a second pack and unpack confirm.
bool RefusedAsDamaged(const std::vector<uint8_t>& bytes, bool translated = false) {
  TNORVEXExprTree tree;
  try {
    UnpackExpressionTokens(bytes.data(), static_cast<int64_t>(bytes.size()), tree, translated);
  } catch (const TRaisedExprError& e) {
    EXPECT_EQ(e.Code, NORVEX_UNCOMPRESS);
    // The exception must leave the caller's tree empty, not half built.
    EXPECT_EQ(tree, nullptr);
    return true;
  }
  EXPECT_NE(tree, nullptr);
  std::vector<uint8_t> again = Pack(tree.get());
  TNORVEXExprTree back;
  UnpackExpressionTokens(again.data(), static_cast<int64_t>(again.size()), back);
  EXPECT_TRUE(CompareExpressionTokens(tree.get(), back.get()));
  return false;
}

TEST(ExprPack, DamagedBuffersAreRefusedWith15002) {
  TTestExprServices services;
  TTreeMaker maker(7);
  TNORVEXExprTree tree = maker.Make(4);
  std::vector<uint8_t> bytes = Pack(tree.get());

  // Every cut.
  for (size_t cut = 1; cut < bytes.size(); cut += 1 + cut / 64) {
    // The step is 1 below 64 bytes and grows with the length after that, so a long buffer does not
    // need one run per byte. A shortened buffer lacks part of a record the tree needs, so refusal
    // is the one right answer.
    std::vector<uint8_t> cutBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(RefusedAsDamaged(cutBytes)) << cut;
  }

  std::vector<uint8_t> one;
  Record(one, {"x", etFUNC, eoUPPER, "", {}, 0, 0, 0, 0, 1, 114});
  Record(one, {"a", etFIELD, eoNOTDEFINED, "a", {}, 0, 0});
  // The unpatched bytes must be accepted, otherwise the refusals below could have another cause
  // than the patch.
  ASSERT_FALSE(RefusedAsDamaged(one));
  struct Patch { const char* what; size_t offset; std::vector<uint8_t> bytes; };
  // The literal item takes bytes 0 to 4 and the count of the kind item bytes 5 to 8, which puts
  // the kind at 9 and the operator at 14.
  const size_t kind = 4 + 1 + 4;       // count of the kind item and its byte
  const size_t op = kind + 1 + 4;      // the operator byte
  const size_t argCount = 114 - 8 - 4; // the argument count item of the first record
  const Patch patches[] = {
      {"kind out of range", kind, {9}},
      {"kind of an old peer without translation", kind, {10}},
      {"operator out of range", op, {110}},
      {"operator of another kind", op, {eoAND}},
      {"reserved operator", op, {eoSUBEXISTS}},
      {"tuple", kind, {etTUPLE}},
      {"kind width", kind - 4, {2, 0, 0, 0}},
      {"huge argument count", argCount, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"argument count beyond the bytes", argCount, {2, 0, 0, 0}},
      {"no arguments", argCount + 4 + 4, {0, 0, 0, 0}},
      {"literal past the end", 0, {0xFF, 0xFF, 0, 0}},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    // A fresh copy for each patch keeps the cases independent of one another.
    std::vector<uint8_t> damaged = one;
    std::copy(patch.bytes.begin(), patch.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    EXPECT_TRUE(RefusedAsDamaged(damaged));
  }

  // Random byte changes: either refused or a checked tree, never a crash or a leak.
  std::mt19937 random(99);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> damaged = bytes;
    for (int n = 0; n < 1 + static_cast<int>(random() % 3); ++n) {
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    }
    // The answer is ignored on purpose: a change inside a literal or a value can leave a valid
    // tree. The expectations inside the helper still apply to either outcome.
    RefusedAsDamaged(damaged);
  }
}

TEST(ExprPack, ShapesTheEvaluatorCannotRunAreRefused) {
  TTestExprServices services;
  // Works because packing does not judge shapes. A tree that the evaluator could not run still
  // packs, and the refusal comes from unpacking.
  auto refused = [](TNORVEXExprTree tree) { return RefusedAsDamaged(Pack(tree.get())); };

  TNORVEXExprTree text = Token(etCONST, eoNOTDEFINED, "'a'");
  text->FDataType = NORVEX_STRING;
  text->SetDataSize(3);
  std::memset(text->Value(), 'a', 3);  // no terminating zero inside the data size
  EXPECT_TRUE(refused(std::move(text)));

  TNORVEXExprTree binary = Token(etBINARY, eoADD, "+");
  binary->FLeftExpToken = Integer(1).release();
  EXPECT_TRUE(refused(std::move(binary)));  // no right operand

  TNORVEXExprTree left = Token(etFUNC, eoLEFT, "LEFT");
  left->SetArgumentExpToken(0, Field("a").release());
  EXPECT_TRUE(refused(std::move(left)));  // LEFT reads two arguments

  // eoSUBIN has enough arguments here and is refused for the operator itself.
  TNORVEXExprTree subSelect = Token(etEXTBINARY, eoSUBIN, "IN");
  subSelect->SetArgumentExpToken(0, Field("a").release());
  subSelect->SetArgumentExpToken(1, Field("SELECT b FROM t").release());
  EXPECT_TRUE(refused(std::move(subSelect)));

  TNORVEXExprTree search = Token(etFUNC, eoTEXTSEARCH, "TEXTSEARCH");
  search->SetArgumentExpToken(0, Integer(1).release());
  // The second argument of a text search must be a field, and this one is a constant.
  search->SetArgumentExpToken(1, Integer(2).release());
  EXPECT_TRUE(refused(std::move(search)));

  TNORVEXExprTree caseCall = Token(etFUNC, eoCASE, "CASE");
  // No conditions and no results: 0 is not 0 + 1.
  caseCall->SetArgumentExpToken(0, Token(etFUNC, eoCASEOPTION, "CASE").release());
  caseCall->SetArgumentExpToken(1, Token(etFUNC, eoCASERESULT, "CASE").release());
  EXPECT_TRUE(refused(std::move(caseCall)));  // results must hold one more entry than the conditions

  // A verified NULLIF carries a new (kind 0) token as its third argument, and a NULL parameter may be a
  // string without a value: both still cross.
  TNORVEXExprTree nullIf = Token(etFUNC, eoNULLIF, "NULLIF");
  nullIf->SetArgumentExpToken(0, Field("a").release());
  nullIf->SetArgumentExpToken(1, Integer(0).release());
  // A default token passes as kind etNULL with no operator.
  nullIf->SetArgumentExpToken(2, new TNORVEXExprToken);
  EXPECT_FALSE(refused(std::move(nullIf)));
  TNORVEXExprTree parameter = Token(etCONST, eoNOTDEFINED, "?");
  parameter->FDataType = NORVEX_STRING;
  parameter->FIsNull = true;
  EXPECT_FALSE(refused(std::move(parameter)));
}

// Builds from the leaf upwards in a loop, so the helper itself does not recurse. A depth of 3
// gives NOT NOT x: the field and two operators.
TNORVEXExprTree NotChain(int depth) {
  TNORVEXExprTree tree = Field("x");
  for (int i = 1; i < depth; ++i) {
    TNORVEXExprTree node = Token(etUNARY, eoNOT, "NOT");
    node->FLeftExpToken = tree.release();
    tree = std::move(node);
  }
  return tree;
}

TEST(ExprPack, DepthLimit) {
  TTestExprServices services;
  // The limit itself is accepted and one more level is refused. Packing sets no depth limit, so
  // both chains reach the unpacker.
  EXPECT_FALSE(RefusedAsDamaged(Pack(NotChain(NORVEX_EXPR_MAX_TREE_DEPTH).get())));
  EXPECT_TRUE(RefusedAsDamaged(Pack(NotChain(NORVEX_EXPR_MAX_TREE_DEPTH + 1).get())));
}

}  // namespace
}  // namespace norvex
