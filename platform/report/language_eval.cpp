/*
 * Checks and evaluates expressions of the report language. TReportExpression parses its text once
 * and checks the calls in the tree, and each Evaluate walks that tree with a fresh TEvaluator.
 * Operands meet in ReportBinaryOp, which gives nulls a kind and passes on to Arithmetic or
 * Compare. Calls go to a registered function or to a built-in. Errors rise as EReportError and get
 * the component's name in front at the outermost level.
 */
#include "platform/report/language_eval.h"

#include <cmath>
#include <limits>

#include "platform/report/report_errors.h"

namespace norvex {

namespace {

using K = TReportTokenKind;
using V = TReportVariant;

// Being noreturn lets branches end in Fail without a return value.
[[noreturn]] void Fail(const std::string& message) { throw EReportError(message); }

// How a call resolves: a registered function or a built-in, with its parameter count.
struct TResolved {
  bool Registered = false;
  int ParamCount = 0;
};

// Registered functions are looked up first, so one with a built-in's name takes its place. The
// exact argument count matters to CallReportBuiltin, which indexes its arguments without a check.
TResolved Resolve(const TReportExprNode& node, const TReportFunctionRegistry& registry) {
  TResolved r;
  TReportFunctionInfo info;
  if (registry.Find(node.Name, info)) {
    if (!info.IsFunction) Fail(node.Name + " is a procedure and gives no value");
    r.Registered = true;
    r.ParamCount = info.ParamCount;
  } else if (!FindReportBuiltin(node.Name, r.ParamCount)) {
    Fail("Unknown function " + node.Name);
  }
  if (static_cast<int>(node.Args.size()) != r.ParamCount) {
    Fail(node.Name + " takes " + std::to_string(r.ParamCount) + " argument(s), " +
         std::to_string(node.Args.size()) + " given");
  }
  return r;
}

// Visits every node, so a bad call is found even in an operand that short-circuiting would skip
// during evaluation.
void Check(const TReportExprNode& node, const TReportFunctionRegistry& registry) {
  if (node.Kind == TReportExprNode::Call) Resolve(node, registry);
  for (const auto& arg : node.Args) Check(*arg, registry);
}


// Nothing takes the kind of the other side: 0, "" or False.
V Widen(const V& value, const V& other) {
  if (!value.IsNull()) return value;
  switch (other.Kind()) {
    case V::String: return std::string();
    case V::Boolean: return false;
    case V::Double: return 0.0;
    default: return int64_t{0};
  }
}

V Arithmetic(K op, const V& l, const V& r) {
  // Plus joins as soon as one side is text, so this has to come before the test for numbers.
  if (op == K::Plus && (l.Kind() == V::String || r.Kind() == V::String)) return l.AsString() + r.AsString();
  if (!l.IsNumber() || !r.IsNumber()) {
    Fail(std::string("Incompatible types: ") + ReportKindName(l.Kind()) + " and " + ReportKindName(r.Kind()));
  }
  if (op == K::Div || op == K::Mod) {
    if (l.Kind() != V::Integer || r.Kind() != V::Integer) Fail("div and mod need integers");
    const int64_t a = l.AsInteger(), b = r.AsInteger();
    if (b == 0) Fail("Division by zero");
    // The quotient here would be 2^63, one more than int64_t holds, and C++ leaves both operations
    // undefined for this pair. The remainder has a proper answer, 0.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) {
      if (op == K::Mod) return int64_t{0};
      Fail("Integer overflow");
    }
    // Division cuts toward zero and the remainder takes the sign of the left side: -7 div 2 is -3
    // and -7 mod 2 is -1.
    return op == K::Div ? a / b : a % b;
  }
  // A slash gives a double even for two integers: 6 / 4 is 1.5.
  if (op == K::Slash) {
    const double b = r.AsDouble();
    if (b == 0) Fail("Division by zero");
    return l.AsDouble() / b;
  }
  if (l.Kind() == V::Integer && r.Kind() == V::Integer) {
    const int64_t a = l.AsInteger(), b = r.AsInteger();
    int64_t out = 0;
    // Signed overflow is undefined in C++, so the builtins do the sum and report whether it
    // fitted.
    const bool overflow = op == K::Plus    ? __builtin_add_overflow(a, b, &out)
                          : op == K::Minus ? __builtin_sub_overflow(a, b, &out)
                                           : __builtin_mul_overflow(a, b, &out);
    if (overflow) Fail("Integer overflow");
    return out;
  }
  const double a = l.AsDouble(), b = r.AsDouble();
  const double out = op == K::Plus ? a + b : op == K::Minus ? a - b : a * b;
  if (!std::isfinite(out)) Fail("Floating point overflow");
  return out;
}

// Reduces each pair of kinds to c, which is -1, 0 or 1, and then reads the operator off c. Kinds
// that do not match raise an error, except that an integer may meet a double.
V Compare(K op, const V& l, const V& r) {
  int c = 0;
  if (l.IsNumber() && r.IsNumber()) {
    // Two integers are compared as such, since doubles cannot tell all integers above 2^53 apart:
    // 9007199254740993 would equal 9007199254740992.
    if (l.Kind() == V::Integer && r.Kind() == V::Integer) {
      c = l.AsInteger() < r.AsInteger() ? -1 : l.AsInteger() > r.AsInteger();
    } else {
      c = l.AsDouble() < r.AsDouble() ? -1 : l.AsDouble() > r.AsDouble();
    }
  } else if (l.Kind() == V::String && r.Kind() == V::String) {
    // Compares bytes, so case counts and "Z" comes before "a".
    c = l.AsString().compare(r.AsString());
    c = c < 0 ? -1 : c > 0;
  } else if (l.Kind() == V::Boolean && r.Kind() == V::Boolean) {
    c = static_cast<int>(l.AsBoolean()) - static_cast<int>(r.AsBoolean());
  } else if (l.IsNull() && r.IsNull()) {
    c = 0;
  } else {
    Fail(std::string("Incompatible types: ") + ReportKindName(l.Kind()) + " and " + ReportKindName(r.Kind()));
  }
  switch (op) {
    case K::Equal: return c == 0;
    case K::NotEqual: return c != 0;
    case K::Less: return c < 0;
    case K::Greater: return c > 0;
    case K::LessEqual: return c <= 0;
    default: return c >= 0;
  }
}

}  // namespace

TReportVariant ReportUnaryOp(TReportTokenKind op, const TReportVariant& v) {
  if (op == K::Not) {
    // On an integer, not flips the bits: not 5 is -6.
    if (v.Kind() == V::Integer) return ~v.AsInteger();
    return !v.AsBoolean();
  }
  if (v.Kind() == V::Double) return op == K::Minus ? -v.AsDouble() : v.AsDouble();
  if (v.Kind() != V::Integer && !v.IsNull()) Fail(std::string("Incompatible types: sign and ") + ReportKindName(v.Kind()));
  if (op == K::Plus) return v.AsInteger();
  // Negating the lowest integer would overflow.
  if (v.AsInteger() == std::numeric_limits<int64_t>::min()) Fail("Integer overflow");
  return -v.AsInteger();
}

TReportVariant ReportBinaryOp(TReportTokenKind op, TReportVariant l, TReportVariant r) {
  l = Widen(l, r);
  // Uses the left side as already widened, so two nulls both become integer 0.
  r = Widen(r, l);
  switch (op) {
    // These work bit by bit: 6 and 3 is 2, 6 or 3 is 7. A boolean left side is settled earlier, in
    // TEvaluator::Binary.
    case K::And: return l.AsInteger() & r.AsInteger();
    case K::Or: return l.AsInteger() | r.AsInteger();
    case K::Plus: case K::Minus: case K::Star: case K::Slash: case K::Div: case K::Mod:
      return Arithmetic(op, l, r);
    default:
      return Compare(op, l, r);
  }
}

namespace {

// Walks the tree recursively, evaluating operands before the node that uses them. It lives for one
// Evaluate and keeps nothing between runs.
class TEvaluator {
 public:
  TEvaluator(const TReportFunctionRegistry& registry, TReportFieldSource* fields)
      : FRegistry(registry), FFields(fields) {}

  V Eval(const TReportExprNode& node) {
    switch (node.Kind) {
      case TReportExprNode::Literal:
        return node.Value;
      case TReportExprNode::Field: {
        V value;
        // Without a field source, any field reference that is reached raises this error.
        if (!FFields || !FFields->GetFieldValue(node.Name, value)) Fail("Field [" + node.Name + "] not found");
        return value;
      }
      case TReportExprNode::Unary:
        return ReportUnaryOp(node.Op, Eval(*node.Args[0]));
      case TReportExprNode::Binary:
        return Binary(node);
      case TReportExprNode::Call:
        return Call(node);
      case TReportExprNode::Member:
      case TReportExprNode::Index:
        // Check looks only at calls, so such a node raises its error when evaluation reaches it.
        Fail("Objects exist only in report code");
    }
    return V();
  }

 private:
  // The left side decides whether the right one runs at all. With Qty = 0, (Qty <> 0) and (10 div
  // Qty > 1) gives False without dividing.
  V Binary(const TReportExprNode& node) {
    const K op = node.Op;
    V l = Eval(*node.Args[0]);
    if ((op == K::And || op == K::Or) && l.Kind() == V::Boolean) {
      // Booleans short-circuit as Pascal's do.
      if (op == K::And && !l.AsBoolean()) return false;
      if (op == K::Or && l.AsBoolean()) return true;
      return Eval(*node.Args[1]).AsBoolean();
    }
    return ReportBinaryOp(op, l, Eval(*node.Args[1]));
  }

  V Call(const TReportExprNode& node) {
    // Resolved again for each call, because the registry may have changed since the expression was
    // built.
    const TResolved resolved = Resolve(node, FRegistry);
    std::vector<V> args;
    for (const auto& arg : node.Args) args.push_back(Eval(*arg));
    if (!resolved.Registered) return CallReportBuiltin(node.Name, args);
    std::unique_ptr<TReportFunction> function = FRegistry.Create(node.Name);
    // The function can be unregistered after Resolve found it, for instance by another thread.
    if (!function) Fail("Unknown function " + node.Name);
    // One slot more than the parameters: a function of one parameter gets its argument in slot 0
    // and leaves its result in slot 1.
    TReportParams params(static_cast<size_t>(resolved.ParamCount) + 1);
    for (size_t i = 0; i < args.size(); ++i) params.SetParamValue(static_cast<int>(i), args[i]);
    function->ExecuteFunction(params);
    return params.GetParamValue(resolved.ParamCount);
  }

  const TReportFunctionRegistry& FRegistry;
  TReportFieldSource* FFields;
};

}  // namespace

// Syntax errors, unknown functions and wrong argument counts surface here and not at the first
// Evaluate. The registry is held by reference and must outlive the expression.
TReportExpression::TReportExpression(const std::string& text, const std::string& componentName,
                                     const TReportFunctionRegistry& registry)
    : FText(text), FComponent(componentName), FRegistry(registry) {
  try {
    FRoot = ParseReportExpression(text);
    Check(*FRoot, registry);
  } catch (const EReportError& e) {
    throw EReportError(componentName + ": " + e.what());
  }
}

TReportVariant TReportExpression::Evaluate(TReportFieldSource* fields) const {
  try {
    return TEvaluator(FRegistry, fields).Eval(*FRoot);
  } catch (const EReportError& e) {
    // Adds the component's name, as in "Memo1: Division by zero". Exceptions of other types pass
    // through unchanged.
    throw EReportError(FComponent + ": " + e.what());
  }
}

}  // namespace norvex
