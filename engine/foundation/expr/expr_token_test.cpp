/*
 * Exercises expression tokens and the trees built from them: the value buffer and its size rule,
 * shallow copy and comparison, argument lists, deep copy, freeing, kind renumbering, searches, and
 * the view a custom function gets of a value. The helpers build small trees, each returned in an
 * owning TNORVEXExprTree. A node joins its parent by release() into a raw link, so the root
 * pointer alone owns everything below it. Tokens made on the stack are only borrowed by the links
 * that name them.
 */
#include "engine/foundation/expr/expr_token.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace {

// The source alias stays empty, so two such fields differ only by name until a test sets one.
// Positions default to 0, the value a copied token also has.
TNORVEXExprTree MakeField(const std::string& name, int32_t line = 0, int32_t column = 0) {
  TNORVEXExprTree token(new TNORVEXExprToken);
  token->FTokenType = etFIELD;
  token->FTokenLiteral = name;
  token->FFieldName = name;
  token->FLine = line;
  token->FColumn = column;
  return token;
}

// The data size is set before the bytes are written, because it is what makes the four bytes count
// as the token's value.
TNORVEXExprTree MakeInteger(int32_t value) {
  TNORVEXExprTree token(new TNORVEXExprToken);
  token->FTokenType = etCONST;
  token->FTokenLiteral = std::to_string(value);
  token->FDataType = NORVEX_INTEGER;
  token->SetDataSize(4);
  std::memcpy(token->Value(), &value, 4);
  return token;
}

// Both operands are released into raw links, which leaves the new root as their one owner. The
// parent links of the operands are not set here, so a test that needs them must set them itself.
TNORVEXExprTree MakeBinary(TNORVEXExprOperator op, TNORVEXExprTree left, TNORVEXExprTree right) {
  TNORVEXExprTree token(new TNORVEXExprToken);
  token->FTokenType = etBINARY;
  token->FTokenOperator = op;
  token->FLeftExpToken = left.release();
  token->FRightExpToken = right.release();
  return token;
}

TEST(ExprToken, NewTokenHasAZeroedBlockAndNothingElse) {
  TNORVEXExprToken token;
  EXPECT_EQ(token.ValueBufferSize(), 1024);
  EXPECT_EQ(token.DataSize(), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(token.Value()[i], 0) << i;
  EXPECT_EQ(token.FTokenType, etNULL);
  EXPECT_EQ(token.FDataType, 0);
  EXPECT_EQ(token.ArgumentCount(), 0);
  EXPECT_EQ(token.FLeftExpToken, nullptr);
}

// One token runs through the whole table, so each row starts from the capacity the row before it
// left, and the order of rows matters. Requests from 1 to 1024 give 1024, and larger ones grow the
// buffer exactly. A request above 1024 but below the present capacity changes nothing: 1500 after
// 2000 stays at 2000, while 1 drops it to 1024. Zero frees the buffer, and 513 then brings back
// the full 1024.
TEST(ExprToken, ValueBufferCapacityRule) {
  struct Step { int32_t request; int32_t capacity; };
  const Step steps[] = {{10, 1024}, {1024, 1024}, {1025, 1025}, {2000, 2000}, {1500, 2000},
                        {1, 1024},  {0, 0},       {513, 1024},  {0, 0},       {5000, 5000}};
  TNORVEXExprToken token;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    token.ResizeValueBuffer(step.request);
    EXPECT_EQ(token.ValueBufferSize(), step.capacity);
    // Holds for the two zero requests as well, so a caller may read Value() without a null check.
    EXPECT_NE(token.Value(), nullptr);
  }
}

TEST(ExprToken, GrowthKeepsBytesAndZeroesNewOnes) {
  TNORVEXExprToken token;
  token.SetValueText("abc");
  token.ResizeValueBuffer(4096);
  EXPECT_STREQ(token.ValueText(), "abc");
  // Bytes 0 to 3 hold "abc" and its terminator, so the zeroed part starts at 4 and spans both the
  // old block's tail and the 3072 bytes added.
  for (int i = 4; i < 4096; ++i) ASSERT_EQ(token.Value()[i], 0) << i;
}

TEST(ExprToken, CapacityNeverFallsBelowTheDataSize) {
  TNORVEXExprToken token;
  token.SetDataSize(2000);
  std::memset(token.Value(), 'x', 2000);
  token.ResizeValueBuffer(10);  // would give 1024: the value held must stay whole
  EXPECT_GE(token.ValueBufferSize(), 2000);
  EXPECT_EQ(token.Value()[1999], 'x');

  token.SetDataSize(10);  // a smaller value lets the buffer follow down
  EXPECT_EQ(token.ValueBufferSize(), 1024);
  EXPECT_EQ(token.DataSize(), 10);

  token.SetDataSize(0);  // freed: reads as empty text, never as a null pointer
  EXPECT_EQ(token.ValueBufferSize(), 0);
  ASSERT_NE(token.Value(), nullptr);
  EXPECT_STREQ(token.ValueText(), "");
}

TEST(ExprToken, CopySharesReferencesAndLeavesPositionsAndLinks) {
  TNORVEXExprTree tree = MakeBinary(eoADD, MakeField("a"), MakeInteger(1));
  tree->FTokenLiteral = "+";
  tree->FLine = 3;
  tree->FColumn = 7;
  // The parent and the join token are linked by address only. Copy treats the two links
  // differently: the parent link is carried over, the FParamExpToken link is not.
  TNORVEXExprToken parent;
  tree->FUpperExpToken = &parent;
  TNORVEXExprToken join;
  tree->FParamExpToken = &join;
  // A value beyond the initial 1024 bytes, marked in its last byte, shows that the copy's buffer
  // grew to fit and that the value arrived whole.
  tree->SetDataSize(2000);
  tree->Value()[1999] = 9;

  TNORVEXExprToken copy;  // a shallow copy: its children are the tree's, so it must never free them
  copy.Copy(*tree);
  EXPECT_EQ(copy.FLeftExpToken, tree->FLeftExpToken);
  EXPECT_EQ(copy.FRightExpToken, tree->FRightExpToken);
  EXPECT_EQ(copy.FUpperExpToken, &parent);
  EXPECT_EQ(copy.FParamExpToken, nullptr);
  EXPECT_EQ(copy.FLine, 0);
  EXPECT_EQ(copy.FColumn, 0);
  EXPECT_EQ(copy.FTokenLiteral, "+");
  EXPECT_EQ(copy.ValueBufferSize(), 2000);
  EXPECT_EQ(copy.Value()[1999], 9);
  // Equal although line, column and FParamExpToken now differ, so none of these may take part in
  // Compare.
  EXPECT_TRUE(copy.Compare(*tree));
}

TEST(ExprToken, CompareRules) {
  TNORVEXExprTree a = MakeInteger(5);
  TNORVEXExprTree b = MakeInteger(5);
  b->FTokenLiteral = "0005";
  b->FLine = 9;
  EXPECT_TRUE(a->Compare(*b));  // literals and positions do not count
  b->FIsNull = true;
  EXPECT_FALSE(a->Compare(*b));  // equal bytes, different null flags

  // Field tokens are matched by name and source alias, both without regard to case: Orders.Amount
  // equals ORDERS.AMOUNT, but not Lines.AMOUNT.
  TNORVEXExprTree f1 = MakeField("Amount");
  TNORVEXExprTree f2 = MakeField("AMOUNT");
  f1->FSourceAlias = "Orders";
  f2->FSourceAlias = "ORDERS";
  EXPECT_TRUE(f1->Compare(*f2));
  f2->FSourceAlias = "Lines";
  EXPECT_FALSE(f1->Compare(*f2));
  // Field tokens' values are not compared.
  f1->FSourceAlias = f2->FSourceAlias;
  f1->Value()[0] = 1;
  EXPECT_TRUE(f1->Compare(*f2));
}

TEST(ExprToken, ArgumentsGrowWithNullEntries) {
  TNORVEXExprToken token;
  TNORVEXExprToken argument;
  EXPECT_EQ(token.GetArgumentExpToken(0), nullptr);
  // Writing entry 2 of an empty list makes it three entries long, with nulls at 0 and 1. Reads
  // outside the list, on either side, answer null instead of failing.
  token.SetArgumentExpToken(2, &argument);
  EXPECT_EQ(token.ArgumentCount(), 3);
  EXPECT_EQ(token.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(token.GetArgumentExpToken(2), &argument);
  EXPECT_EQ(token.GetArgumentExpToken(3), nullptr);
  EXPECT_EQ(token.GetArgumentExpToken(-1), nullptr);
  // Locals are destroyed in reverse order, so `argument` goes first. Emptying the list keeps
  // `token` from outliving something it still points to.
  token.SetArgumentCount(0);
}

TEST(ExprTree, DeepCopyOwnsItsNodesAndDropsPositions) {
  TNORVEXExprTree call(new TNORVEXExprToken);
  call->FTokenType = etFUNC;
  call->FTokenOperator = eoUPPER;
  call->SetArgumentExpToken(0, MakeField("name", 1, 4).release());
  // A null argument is a legal entry, and the deep copy must reproduce it in its place rather than
  // skip it.
  call->SetArgumentExpToken(1, nullptr);
  TNORVEXExprTree tree = MakeBinary(eoEQ, std::move(call), MakeField("b", 1, 20));

  TNORVEXExprTree copy = CopyExpressionTokens(tree.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->FLeftExpToken, tree->FLeftExpToken);
  EXPECT_NE(copy->FLeftExpToken->GetArgumentExpToken(0), tree->FLeftExpToken->GetArgumentExpToken(0));
  EXPECT_EQ(copy->FLeftExpToken->GetArgumentExpToken(1), nullptr);
  EXPECT_EQ(copy->FRightExpToken->FColumn, 0);
  EXPECT_TRUE(CompareExpressionTokens(tree.get(), copy.get()));
  // A change two levels down in the copy must leave the original as it was, and the comparison
  // must descend into function arguments to notice it.
  copy->FLeftExpToken->GetArgumentExpToken(0)->FFieldName = "other";
  EXPECT_FALSE(CompareExpressionTokens(tree.get(), copy.get()));

  EXPECT_TRUE(CompareExpressionTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareExpressionTokens(tree.get(), nullptr));
  EXPECT_EQ(CopyExpressionTokens(nullptr), nullptr);

  // The smart pointer gives up the tree first, otherwise the nodes would be freed twice.
  // FreeExpressionTokens clears the pointer it is given, which makes a second call harmless.
  TNORVEXExprToken* raw = copy.release();
  FreeExpressionTokens(raw);
  EXPECT_EQ(raw, nullptr);
  FreeExpressionTokens(raw);  // null is ignored
}

// With 50000 nested nodes, a free that called itself for each level would need as many stack
// frames. It must therefore work through the nodes without recursion.
TEST(ExprTree, FreeingAVeryDeepTreeNeedsNoStack) {
  TNORVEXExprTree tree = MakeField("x");
  for (int i = 0; i < 50000; ++i) {
    TNORVEXExprTree node(new TNORVEXExprToken);
    node->FTokenType = etUNARY;
    node->FTokenOperator = eoNOT;
    // The release leaves `tree` empty, so the move below frees nothing and the chain grows by one
    // node at the top.
    node->FLeftExpToken = tree.release();
    tree = std::move(node);
  }
  tree.reset();
}

// Translation overwrites FTokenType in place, so a translated token must not be read by its enum
// names until it is translated back. The numbers do not follow one sequence (etEXTBINARY gives 12,
// etFUNC gives 10), hence a row for each kind.
TEST(ExprTree, TranslationRenumbersKindsBothWays) {
  struct Case { TNORVEXExprTokenType kind; uint8_t translated; };
  const Case cases[] = {{etNULL, 0},  {etUNARY, 1}, {etBINARY, 2}, {etCOMPARE, 3}, {etEXTBINARY, 12},
                        {etFIELD, 4}, {etCONST, 5}, {etTUPLE, 6},  {etFUNC, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TNORVEXExprToken token;
    token.FTokenType = c.kind;
    TranslateExpressionTokens(&token);
    EXPECT_EQ(token.FTokenType, c.translated);
    UntranslateExpressionTokens(&token);
    EXPECT_EQ(token.FTokenType, c.kind);
  }
  TranslateExpressionTokens(nullptr);
  UntranslateExpressionTokens(nullptr);
}

TEST(ExprTree, SearchRoutines) {
  // 1 + Amount
  TNORVEXExprTree sum = MakeBinary(eoADD, MakeInteger(1), MakeField("Amount"));
  // The constant on the left is passed over and the search goes on to the right operand.
  EXPECT_EQ(GetFieldToken(sum.get()), sum->FRightExpToken);
  TNORVEXExprTree constant = MakeInteger(3);
  EXPECT_EQ(GetFieldToken(constant.get()), nullptr);
  TNORVEXExprToken tuple;
  tuple.FTokenType = etTUPLE;
  EXPECT_EQ(GetFieldToken(&tuple), nullptr);

  // a + b with a in column 1 and b in column 5: the later one reports.
  TNORVEXExprTree ab = MakeBinary(eoADD, MakeField("a", 1, 1), MakeField("b", 1, 5));
  EXPECT_EQ(GetLeftMostToken(ab.get()), ab->FRightExpToken);
  // A later line wins over a larger column.
  TNORVEXExprTree lines = MakeBinary(eoADD, MakeField("a", 2, 1), MakeField("b", 1, 9));
  EXPECT_EQ(GetLeftMostToken(lines.get()), lines->FLeftExpToken);
  EXPECT_EQ(GetLeftMostToken(constant.get()), constant.get());

  // Aggregate names are matched in any case. UPPER is a function but no aggregate, so it has no
  // operator here.
  EXPECT_EQ(GetOperatorForAggregate("sum"), eoSUM);
  EXPECT_EQ(GetOperatorForAggregate("List"), eoLIST);
  EXPECT_EQ(GetOperatorForAggregate("UPPER"), eoNOTDEFINED);
}

TEST(ExprTree, TokenPredicates) {
  TNORVEXExprTree upper(new TNORVEXExprToken);
  upper->FTokenType = etFUNC;
  upper->FTokenOperator = eoUPPER;
  EXPECT_TRUE(IsCaseInsensitiveToken(upper.get()));
  // The call alone is not enough: the field test also wants a column as the argument, which is
  // added next.
  EXPECT_FALSE(IsCaseInsensitiveField(upper.get()));
  upper->SetArgumentExpToken(0, MakeField("name").release());
  EXPECT_TRUE(IsCaseInsensitiveField(upper.get()));
  upper->FTokenOperator = eoTEXTSEARCH;
  EXPECT_TRUE(IsTextSearchFunc(upper.get()));
  EXPECT_FALSE(IsCaseInsensitiveToken(upper.get()));
}

TEST(ExprToken, CustomFunctionParameterView) {
  TNORVEXExprToken text;
  text.FDataType = NORVEX_STRING;
  // 599 characters and the terminator make 600 bytes, too long to pass as a string. The parameter
  // is then shown as a memo, whose 8-byte slot holds the length in the first four bytes and a
  // block handle in the last four.
  text.SetValueText(std::string(599, 'q'));  // data size 600: a long string
  EXPECT_EQ(text.GetParamDataType(), NORVEX_BLOB);
  EXPECT_EQ(text.GetParamSubType(), NORVEX_SUBTYPE_MEMO);
  EXPECT_EQ(text.GetParamDataSize(), 8);
  uint8_t slot[8];
  uint32_t handle = text.GetParamData(slot);
  EXPECT_EQ(GetU32(slot), 600u);
  EXPECT_EQ(GetU32(slot + 4), handle);
  // The handle leads to the token's own buffer, not to a copy, so the token must keep its value
  // until the handle is released.
  EXPECT_EQ(ResolveParamBlock(handle), text.Value());
  ReleaseParamBlock(handle);
  EXPECT_EQ(ResolveParamBlock(handle), nullptr);

  TNORVEXExprToken memo;
  memo.FDataType = NORVEX_BLOB;
  memo.FSubType = NORVEX_SUBTYPE_MEMO;
  memo.SetValueText("hello");
  handle = memo.GetParamData(slot);
  EXPECT_EQ(GetU32(slot), 5u);  // the memo's terminator is not counted
  ReleaseParamBlock(handle);

  TNORVEXExprToken shortText;
  shortText.FDataType = NORVEX_STRING;
  shortText.SetValueText(std::string(512, 'a'));  // 512 characters still go as a string
  EXPECT_EQ(shortText.GetParamDataType(), NORVEX_STRING);
  EXPECT_EQ(shortText.GetParamDataSize(), 513);

  TNORVEXExprTree number = MakeInteger(-7);
  uint8_t bytes[4];
  // A fixed-size value is written straight into the slot. Handle 0 means that there is no block to
  // release.
  EXPECT_EQ(number->GetParamData(bytes), 0u);
  EXPECT_EQ(GetI32(bytes), -7);
}

}  // namespace
}  // namespace norvex
