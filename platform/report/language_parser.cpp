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

class TParser {
 public:
  explicit TParser(std::vector<TReportToken> tokens) : FTokens(std::move(tokens)) {}

  TNode Parse() {
    TNode node = Expression();
    if (Tok().Kind != K::End) Fail("Unexpected text");
    return node;
  }

 private:
  const TReportToken& Tok() const { return FTokens[FPos]; }
  void Next() {
    if (FPos + 1 < FTokens.size()) ++FPos;
  }
  [[noreturn]] void Fail(const std::string& message) const {
    throw EReportError(message + " at position " + std::to_string(Tok().Position));
  }

  static TNode Make(TReportExprNode::TKind kind, size_t position) {
    auto node = std::make_unique<TReportExprNode>();
    node->Kind = kind;
    node->Position = position;
    return node;
  }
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

  struct TDepth {
    explicit TDepth(TParser& p) : P(p) {
      if (++P.FDepth > MaxDepth) P.Fail("Expression nested too deeply");
    }
    ~TDepth() { --P.FDepth; }
    TParser& P;
  };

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
      case K::LeftParen: {
        Next();
        TNode inner = Expression();
        if (Tok().Kind != K::RightParen) Fail("\")\" expected");
        Next();
        return inner;
      }
      case K::Name: {
        if (ReportSameName(t.Text, "True") || ReportSameName(t.Text, "False")) {
          TNode node = Make(TReportExprNode::Literal, at);
          node->Value = TReportVariant(ReportSameName(t.Text, "True"));
          Next();
          return node;
        }
        TNode node = Make(TReportExprNode::Call, at);
        node->Name = t.Text;
        Next();
        if (Tok().Kind == K::LeftParen) {
          node->Parenthesised = true;
          Next();
          if (Tok().Kind != K::RightParen) {
            for (;;) {
              node->Args.push_back(Expression());
              node->Depth = std::max(node->Depth, node->Args.back()->Depth + 1);
              if (node->Depth > MaxTreeDepth) Fail("Expression too long");
              if (Tok().Kind == K::RightParen) break;
              if (Tok().Kind != K::Comma) Fail("\",\" or \")\" expected");
              Next();
            }
          }
          Next();
        }
        return node;
      }
      default:
        Fail("Value expected");
    }
  }

  std::vector<TReportToken> FTokens;
  size_t FPos = 0;
  int FDepth = 0;
};

}  // namespace

std::unique_ptr<TReportExprNode> ParseReportExpression(std::string_view text) {
  return TParser(TokenizeReportExpression(text)).Parse();
}

}  // namespace norvex
