/*
 * Builds an expression tree by recursive descent, with one method for each level of precedence.
 * Expression asks Simple for its operands, Simple asks Term and Term asks Factor, so the tighter
 * an operator binds, the deeper it sits in the tree. All of them advance one shared position,
 * which belongs to the caller; that is how report code goes on reading where an expression ended.
 * Nodes are built from the leaves up, each recording the depth of its subtree, and the first fault
 * throws.
 */
#include "platform/report/language_parser.h"

#include <algorithm>

#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

using K = TReportTokenKind;
using TNode = std::unique_ptr<TReportExprNode>;

// Deep enough for any written expression, shallow enough for the stack of every thread: the parser's own
// nesting (brackets, signs) and the depth of the tree it builds (long chains of operators) are both bounded.
constexpr int MaxDepth = 200;
constexpr int MaxTreeDepth = 1000;

// The words div, mod, and, or and not are absent because the lexer already gives them token kinds
// of their own.
const char* const kKeywords[] = {"begin", "end",  "if",    "then", "else",     "case",      "of",
                                 "for",   "to",   "downto", "do",  "while",    "repeat",    "until",
                                 "var",   "procedure", "function", "const", "array", "record", "with"};

// Keeps references to the tokens and the position, so both must outlive the parser. The list must
// hold at least one token and finish with End.
class TParser {
 public:
  TParser(const std::vector<TReportToken>& tokens, size_t& pos, bool code) : FTokens(tokens), FPos(pos), FCode(code) {}

  TNode Parse() {
    TNode node = Expression();
    if (!FCode && Tok().Kind != K::End) Fail("Unexpected text");
    return node;
  }

 private:
  const TReportToken& Tok() const { return FTokens[FPos]; }
  // Stays on the last token once it is reached, so Tok never reads past the list.
  void Next() {
    if (FPos + 1 < FTokens.size()) ++FPos;
  }
  [[noreturn]] void Fail(const std::string& message) const {
    throw EReportSyntaxError(message, Tok().Position);
  }

  static TNode Make(TReportExprNode::TKind kind, size_t position) {
    auto node = std::make_unique<TReportExprNode>();
    node->Kind = kind;
    node->Position = position;
    return node;
  }
  // Takes over both operands. The operator loops below add a tree level per operator without
  // nesting any calls, so TDepth does not notice a long chain and the depth is checked here.
  TNode Binary(K op, TNode left, TNode right, size_t position) const {
    const int depth = std::max(left->Depth, right->Depth) + 1;
    if (depth > MaxTreeDepth) Fail("Expression too long");
    TNode node = Make(TReportExprNode::Binary, position);
    node->Depth = depth;
    node->Op = op;
    node->Args.push_back(std::move(left));
    node->Args.push_back(std::move(right));
    return node;
  }

  // Counts the Expression and Factor calls in progress and takes each off again on return. A
  // bracket pair costs two, one of each: ((1)) reaches 6, 99 pairs reach 200 and pass, and 100 are
  // refused.
  struct TDepth {
    explicit TDepth(TParser& p) : P(p) {
      if (++P.FDepth > MaxDepth) P.Fail("Expression nested too deeply");
    }
    ~TDepth() { --P.FDepth; }
    TParser& P;
  };

  // Takes one comparison at most. In a = b = c the second = is left over, which Parse refuses as
  // unexpected text in an expression and leaves to the caller in report code.
  TNode Expression() {
    TDepth depth(*this);
    TNode left = Simple();
    const K op = Tok().Kind;
    if (op == K::Equal || op == K::NotEqual || op == K::Less || op == K::Greater || op == K::LessEqual ||
        op == K::GreaterEqual) {
      const size_t at = Tok().Position;
      Next();
      left = Binary(op, std::move(left), Simple(), at);
    }
    return left;
  }

  // The loop groups from the left: 10 - 3 - 2 becomes (10 - 3) - 2, which is 5.
  TNode Simple() {
    TNode left = Term();
    while (Tok().Kind == K::Plus || Tok().Kind == K::Minus || Tok().Kind == K::Or) {
      const K op = Tok().Kind;
      const size_t at = Tok().Position;
      Next();
      left = Binary(op, std::move(left), Term(), at);
    }
    return left;
  }

  // Since and binds like *, comparisons around it need brackets: a = 1 and b = 2 is read as a = (1
  // and b), with = 2 left over.
  TNode Term() {
    TNode left = Factor();
    while (Tok().Kind == K::Star || Tok().Kind == K::Slash || Tok().Kind == K::Div || Tok().Kind == K::Mod ||
           Tok().Kind == K::And) {
      const K op = Tok().Kind;
      const size_t at = Tok().Position;
      Next();
      left = Binary(op, std::move(left), Factor(), at);
    }
    return left;
  }

  TNode Factor() {
    TDepth depth(*this);
    const TReportToken& t = Tok();
    const size_t at = t.Position;
    switch (t.Kind) {
      case K::Integer:
      case K::Double:
      case K::String: {
        TNode node = Make(TReportExprNode::Literal, at);
        node->Value = t.Kind == K::Integer ? TReportVariant(t.Integer)
                      : t.Kind == K::Double ? TReportVariant(t.Double)
                                            : TReportVariant(t.Text);
        Next();
        return node;
      }
      case K::Field: {
        TNode node = Make(TReportExprNode::Field, at);
        node->Name = t.Text;
        Next();
        return node;
      }
      // The operand is another Factor, so signs may repeat and bind tighter than any binary
      // operator: not a = b means (not a) = b.
      case K::Not:
      case K::Minus:
      case K::Plus: {
        TNode node = Make(TReportExprNode::Unary, at);
        node->Op = t.Kind;
        Next();
        node->Args.push_back(Factor());
        node->Depth = node->Args[0]->Depth + 1;
        if (node->Depth > MaxTreeDepth) Fail("Expression too long");
        return node;
      }
      // Brackets leave no node of their own; the shape of the tree carries the grouping.
      case K::LeftParen: {
        Next();
        TNode inner = Expression();
        if (Tok().Kind != K::RightParen) Fail("\")\" expected");
        Next();
        return inner;
      }
      case K::Name: {
        if (FCode && IsReportCodeKeyword(t.Text)) Fail("Value expected");
        if (ReportSameName(t.Text, "True") || ReportSameName(t.Text, "False")) {
          TNode node = Make(TReportExprNode::Literal, at);
          node->Value = TReportVariant(ReportSameName(t.Text, "True"));
          Next();
          return node;
        }
        TNode node = Make(TReportExprNode::Call, at);
        node->Name = t.Text;
        Next();
        if (Tok().Kind == K::LeftParen) Arguments(*node);
        // Only names get here, so a literal or a bracketed expression takes no member or index
        // after it.
        if (FCode) return Postfix(std::move(node));
        return node;
      }
      default:
        Fail("Value expected");
    }
  }

  // ( expression, ... ) after a name, added to the node's arguments.
  void Arguments(TReportExprNode& node) {
    node.Parenthesised = true;
    Next();
    if (Tok().Kind != K::RightParen) {
      for (;;) {
        node.Args.push_back(Expression());
        // For f(a, b + 1) the arguments have depths 1 and 2, so the call gets 3. On a Member node
        // the object in Args[0] is already counted.
        node.Depth = std::max(node.Depth, node.Args.back()->Depth + 1);
        if (node.Depth > MaxTreeDepth) Fail("Expression too long");
        if (Tok().Kind == K::RightParen) break;
        if (Tok().Kind != K::Comma) Fail("\",\" or \")\" expected");
        Next();
      }
    }
    Next();
  }

  TNode Deeper(TNode node, TReportExprNode::TKind kind, size_t at) {
    TNode outer = Make(kind, at);
    outer->Depth = node->Depth + 1;
    outer->Args.push_back(std::move(node));
    return outer;
  }

  // Each step wraps the chain so far as Args[0] of a new node, so a.b[1] becomes an Index over a
  // Member over a.
  TNode Postfix(TNode node) {
    for (;;) {
      const size_t at = Tok().Position;
      if (Tok().Kind == K::Dot) {
        Next();
        if (Tok().Kind != K::Name) Fail("Name expected");
        node = Deeper(std::move(node), TReportExprNode::Member, at);
        node->Name = Tok().Text;
        Next();
        if (Tok().Kind == K::LeftParen) Arguments(*node);
      } else if (Tok().Kind == K::LeftBracket) {
        Next();
        node = Deeper(std::move(node), TReportExprNode::Index, at);
        node->Args.push_back(Expression());
        node->Depth = std::max(node->Depth, node->Args.back()->Depth + 1);
        if (Tok().Kind != K::RightBracket) Fail("\"]\" expected");
        Next();
      } else {
        return node;
      }
      if (node->Depth > MaxTreeDepth) Fail("Expression too long");
    }
  }

  const std::vector<TReportToken>& FTokens;
  // Refers to the caller's variable, so after an error it still stands at the token where parsing
  // stopped.
  size_t& FPos;
  bool FCode;
  int FDepth = 0;
};

}  // namespace

// Nodes hold copies of names and values, so the tree does not depend on the local token list.
std::unique_ptr<TReportExprNode> ParseReportExpression(std::string_view text) {
  const std::vector<TReportToken> tokens = TokenizeReportExpression(text);
  size_t pos = 0;
  return TParser(tokens, pos, false).Parse();
}

std::unique_ptr<TReportExprNode> ParseReportCodeExpression(const std::vector<TReportToken>& tokens, size_t& pos) {
  return TParser(tokens, pos, true).Parse();
}

bool IsReportCodeKeyword(const std::string& name) {
  for (const char* k : kKeywords) {
    if (ReportSameName(name, k)) return true;
  }
  return false;
}

}  // namespace norvex
