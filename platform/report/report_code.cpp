/*
 * Compiles and runs the Pascal-like language in which the event handlers of a report are written.
 * Compile parses the TCodeModule children of the report into statement trees, then binds names and
 * attaches handlers to objects, so an unknown name is found before anything runs. Fire and Call
 * enter through RunTop, and Exec and Eval walk the tree, reading and changing the template's
 * objects directly. Global variables, string lists and the statement count live in TImpl and carry
 * over from one handler to the next. Faults start as a message with an offset and get line and
 * column further out, so running code must keep At up to date.
 */
#include "platform/report/report_code.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/report/language_eval.h"
#include "platform/report/language_lexer.h"
#include "platform/report/language_parser.h"
#include "platform/report/class_registry.h"
#include "platform/report/pipeline.h"

namespace norvex {

namespace {

using K = TReportTokenKind;
using V = TReportVariant;
using TNode = std::unique_ptr<TReportExprNode>;

// Statements inside statements, and statements and expressions being run at once (calls included): enough for
// any written code, few enough for the stack of every thread.
constexpr int kMaxNesting = 200;
// Counts Exec and Eval together, so one call in the code uses several levels: the statement, the
// expressions around the call and the body. It stands beside Limits.CallDepth because a deep
// expression uses stack without calling anything.
constexpr int kMaxRunNesting = 3000;

// Folds A to Z and leaves other bytes alone, so the result does not depend on the locale and UTF-8
// text stays intact. It makes the keys of the lookup maps; a key has to be folded both when it is
// stored and when it is looked up.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The length test must come first: the subtraction is unsigned and would wrap for an s shorter
// than the tail.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t = tail;
  return s.size() >= t.size() && ReportSameName(s.substr(s.size() - t.size()), t);
}

// Decides which classes have the OnGetText event. BindHandlers refuses such a handler for a class
// that is missing here.
bool IsTextComponent(const std::string& cls) {
  for (const char* c : {"TLabel", "TDBText", "TDBCalc", "TCalcText", "TSystemVariable", "TMemo", "TVariable"}) {
    if (ReportSameName(cls, c)) return true;
  }
  return false;
}

// A fault found while compiling or running, at an offset of the module's text; turned into line and column by
// the caller, who knows the text.
struct TFault {
  std::string Message;
  size_t Position;
};
// TFault has no base class, so a handler for std::exception does not see it; code that can raise
// one must run under a catch of TFault itself.
[[noreturn]] void Fault(const std::string& message, size_t position) { throw TFault{message, position}; }

// The lines of a text broken at LF or CR LF; a text ending with a line break has no empty last line unless
// keepLast is set.
std::vector<std::string> SplitLines(const std::string& text, bool keepLast) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With keepLast the loop runs once more when start has reached the end: a text of a and a line
  // break gives a and an empty line, and empty text gives one empty line. Without it they give one
  // line and none.
  while (start < text.size() || (keepLast && start == text.size())) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A List variable holds an integer handle into TImpl::Lists and not the list itself, so copying
// the variable does not copy the list.
enum class TType : uint8_t { Variant, String, Integer, Double, Currency, Boolean, DateTime, List };

// Leaves type untouched when the name is unknown, so the caller must look at the result first.
bool TypeByName(const std::string& name, TType& type) {
  static const std::pair<const char*, TType> kTypes[] = {
      {"String", TType::String},     {"Integer", TType::Integer},     {"Double", TType::Double},
      {"Currency", TType::Currency}, {"Boolean", TType::Boolean},     {"TDateTime", TType::DateTime},
      {"Variant", TType::Variant},   {"TStringList", TType::List}};
  for (const auto& [n, t] : kTypes) {
    if (ReportSameName(n, name)) {
      type = t;
      return true;
    }
  }
  return false;
}

// A variable can be used before it is assigned: numbers start at zero, strings empty and a Variant
// as null. A list starts with handle 0, which List rejects as not created.
V Initial(TType type) {
  switch (type) {
    case TType::String: return std::string();
    case TType::Integer: return int64_t{0};
    case TType::Double: case TType::Currency: case TType::DateTime: return 0.0;
    case TType::Boolean: return false;
    case TType::List: return int64_t{0};
    case TType::Variant: break;
  }
  return V();
}

// A value stored into a variable of a declared type.
V Coerce(TType type, const V& v) {
  switch (type) {
    case TType::Variant: return v;
    case TType::String: return v.AsString();
    case TType::Integer: return v.AsInteger();
    case TType::Double: case TType::DateTime: return v.AsDouble();
    case TType::Currency: {
      // Currency keeps four decimals: 1.23456 becomes 12345.6, rounds to 12346 and is stored as
      // 1.2346. Infinity and NaN pass through unrounded.
      const double d = v.AsDouble();
      return std::isfinite(d) ? std::round(d * 10000) / 10000 : d;
    }
    case TType::Boolean: return v.AsBoolean();
    case TType::List: return v.AsInteger();
  }
  return v;
}

// Describes a variable and holds no value. The calls of a procedure share its declarations, and
// each call gets slots of its own in the same order.
struct TVarDecl {
  std::string Name;
  TType Type = TType::Variant;
  bool ByRef = false;
  size_t Position = 0;
};

struct TStmt;
using TStmtPtr = std::unique_ptr<TStmt>;

// The second node of a label is null for a single value. When it is set, the label is a range that
// includes both ends.
struct TCaseArm {
  std::vector<std::pair<TNode, TNode>> Labels;  // value, or from..to
  TStmtPtr Body;
};

// One struct serves all kinds of statement. Fields that a kind does not use stay null or empty,
// and BindStmt relies on that by testing the pointers.
struct TStmt {
  enum TKind : uint8_t { Empty, Assign, Compound, If, Case, For, While, Repeat, Break, Continue, Exit, Call };
  TKind Kind = Empty;
  size_t Position = 0;
  TNode Target, Value, Limit;  // Assign: Target := Value; For: Target := Value to Limit; If, While, Repeat,
                               // Case: Value
  bool Down = false;
  std::vector<TStmtPtr> Body;  // Compound, Repeat; If: then, else; While and For: the body; Case: else part
  std::vector<TCaseArm> Arms;
};

// Bindings store indexes into Frame, so its order is fixed once parsed: a function with two
// parameters has them in slots 0 and 1, Result in 2 and its locals from 3. ResultSlot stays -1 for
// a procedure. Module says which text Position belongs to.
struct TProc {
  std::string Name;
  bool IsFunction = false;
  TType ResultType = TType::Variant;
  size_t ParamCount = 0;
  std::vector<TVarDecl> Frame;  // parameters, then Result for a function, then locals
  int ResultSlot = -1;
  TStmtPtr Body;
  size_t Position = 0;
  size_t Module = 0;
};

struct TModule {
  std::string Name;
  bool Loaded = false;
  std::string Text;
  std::vector<size_t> LineStarts;  // offsets where lines begin

  void Position(size_t offset, int& line, int& column) const {
    // Offsets are 1-based.
    const size_t at = offset == 0 ? 0 : offset - 1;
    auto it = std::upper_bound(LineStarts.begin(), LineStarts.end(), at);
    line = static_cast<int>(it - LineStarts.begin());
    column = static_cast<int>(at - LineStarts[static_cast<size_t>(line - 1)]) + 1;
  }
};

// What a name of the code stands for.
struct TBinding {
  // Slot is used by Local and Global, Proc by Procedure, and Target by Object and Report. The kind
  // must be tested before one of them is read.
  enum TKind : uint8_t { Local, Global, Procedure, Registered, Builtin, Object, Pipeline, Report, ListClass };
  TKind Kind = Local;
  int Slot = 0;
  TProc* Proc = nullptr;
  TReportObject* Target = nullptr;
  std::string Name;
  int ParamCount = 0;
  // Stays true for variables and objects, so they pass the test for procedures in BindExpr and are
  // judged there by their kind.
  bool IsFunction = true;  // false for procedures
};

// A recursive descent parser: a method starts at the current token and leaves FPos behind what it
// has read. It checks the form alone; whether a name exists is left to the binding step.
class TParser {
 public:
  TParser(const std::string& text, size_t module) : FTokens(TokenizeReportCode(text)), FModule(module) {}

  struct TResult {
    std::vector<TVarDecl> Globals;
    std::vector<std::unique_ptr<TProc>> Procs;
  };

  TResult Program() {
    TResult r;
    while (Tok().Kind != K::End) {
      if (IsWord("var")) {
        Next();
        VarSection(r.Globals);
      } else if (IsWord("procedure") || IsWord("function")) {
        r.Procs.push_back(Routine());
      } else {
        Fail("\"var\", \"procedure\" or \"function\" expected");
      }
    }
    return r;
  }

 private:
  const TReportToken& Tok() const { return FTokens[FPos]; }
  void Next() {
    // Stays on the last token, so Tok() remains valid when a rule tries to read past the end.
    if (FPos + 1 < FTokens.size()) ++FPos;
  }
  bool IsWord(const char* word) const { return Tok().Kind == K::Name && ReportSameName(Tok().Text, word); }
  [[noreturn]] void Fail(const std::string& message) const { Fault(message, Tok().Position); }
  void Expect(K kind, const char* shown) {
    if (Tok().Kind != kind) Fail(std::string("\"") + shown + "\" expected");
    Next();
  }
  void ExpectWord(const char* word) {
    if (!IsWord(word)) Fail(std::string("\"") + word + "\" expected");
    Next();
  }
  std::string Identifier() {
    // Keywords are tokens of kind Name too, so they must be ruled out here; otherwise begin could
    // be declared as a variable.
    if (Tok().Kind != K::Name || IsReportCodeKeyword(Tok().Text)) Fail("Name expected");
    std::string name = Tok().Text;
    Next();
    return name;
  }
  TType Type() {
    const size_t at = Tok().Position;
    const std::string name = Identifier();
    TType type;
    if (!TypeByName(name, type)) Fault("Unknown type " + name, at);
    return type;
  }

  // name, name: Type; ... up to the next word that starts something else.
  void VarSection(std::vector<TVarDecl>& into) {
    do {
      // The names wait in group because their type comes after the colon: a, b: Integer; gives two
      // declarations of type Integer.
      std::vector<TVarDecl> group;
      for (;;) {
        TVarDecl d;
        d.Position = Tok().Position;
        d.Name = Identifier();
        group.push_back(d);
        if (Tok().Kind != K::Comma) break;
        Next();
      }
      Expect(K::Colon, ":");
      const TType type = Type();
      Expect(K::Semicolon, ";");
      for (TVarDecl& d : group) {
        d.Type = type;
        into.push_back(d);
      }
    } while (Tok().Kind == K::Name && !IsReportCodeKeyword(Tok().Text));
  }

  std::unique_ptr<TProc> Routine() {
    auto p = std::make_unique<TProc>();
    // Must be read before Next moves off the word.
    p->IsFunction = IsWord("function");
    p->Module = FModule;
    Next();
    p->Position = Tok().Position;
    p->Name = Identifier();
    if (Tok().Kind == K::LeftParen) {
      Next();
      while (Tok().Kind != K::RightParen) {
        bool byRef = false;
        // var applies to the whole group of names up to the type. const is accepted and treated
        // like a plain value parameter.
        if (IsWord("var")) {
          byRef = true;
          Next();
        } else if (IsWord("const")) {
          Next();
        }
        std::vector<TVarDecl> group;
        for (;;) {
          TVarDecl d;
          d.Position = Tok().Position;
          d.Name = Identifier();
          d.ByRef = byRef;
          group.push_back(d);
          if (Tok().Kind != K::Comma) break;
          Next();
        }
        Expect(K::Colon, ":");
        const TType type = Type();
        for (TVarDecl& d : group) {
          d.Type = type;
          p->Frame.push_back(d);
        }
        if (Tok().Kind == K::Semicolon) {
          Next();
        } else if (Tok().Kind != K::RightParen) {
          Fail("\";\" or \")\" expected");
        }
      }
      Next();
    }
    // Taken while Frame holds nothing but the parameters; Result and the locals are appended
    // below.
    p->ParamCount = p->Frame.size();
    if (p->IsFunction) {
      Expect(K::Colon, ":");
      p->ResultType = Type();
      p->ResultSlot = static_cast<int>(p->Frame.size());
      p->Frame.push_back({"Result", p->ResultType, false, p->Position});
    }
    Expect(K::Semicolon, ";");
    if (IsWord("var")) {
      Next();
      VarSection(p->Frame);
    }
    if (!IsWord("begin")) Fail("\"begin\" expected");
    p->Body = Statement();
    Expect(K::Semicolon, ";");
    return p;
  }

  // The expression parser works on the same tokens and moves FPos on, so the statement rules
  // continue right behind the expression.
  TNode Expression() { return ParseReportCodeExpression(FTokens, FPos); }

  std::vector<TStmtPtr> StatementList(const char* end) {
    std::vector<TStmtPtr> list;
    for (;;) {
      // Semicolons separate statements, so one before the closing word yields another, empty
      // statement: begin a; end has two entries. The closing word is consumed here, not by the
      // caller.
      list.push_back(Statement());
      if (Tok().Kind == K::Semicolon) {
        Next();
        continue;
      }
      if (!IsWord(end)) Fail(std::string("\";\" or \"") + end + "\" expected");
      Next();
      return list;
    }
  }

  TStmtPtr Statement() {
    // Counts for as long as this call of Statement is active, whichever return ends it. Without a
    // limit, a long run of nested begin words could use up the stack while parsing.
    struct TNesting {
      explicit TNesting(TParser& p) : P(p) {
        if (++P.FNesting > kMaxNesting) P.Fail("Statements nested too deeply");
      }
      ~TNesting() { --P.FNesting; }
      TParser& P;
    } nesting(*this);
    auto s = std::make_unique<TStmt>();
    s->Position = Tok().Position;
    // An empty statement is allowed where one of these follows, as in begin end or if a then else
    // b. The token is left for the caller, who expects it.
    if (Tok().Kind == K::Semicolon || IsWord("end") || IsWord("until") || IsWord("else")) return s;
    if (IsWord("begin")) {
      Next();
      s->Kind = TStmt::Compound;
      s->Body = StatementList("end");
    } else if (IsWord("if")) {
      Next();
      s->Kind = TStmt::If;
      s->Value = Expression();
      ExpectWord("then");
      s->Body.push_back(Statement());
      // The innermost open if reaches the word first, so in if a then if b then x else y the else
      // belongs to b.
      if (IsWord("else")) {
        Next();
        s->Body.push_back(Statement());
      }
    } else if (IsWord("while")) {
      Next();
      s->Kind = TStmt::While;
      s->Value = Expression();
      ExpectWord("do");
      s->Body.push_back(Statement());
    } else if (IsWord("repeat")) {
      Next();
      s->Kind = TStmt::Repeat;
      s->Body = StatementList("until");
      s->Value = Expression();
    } else if (IsWord("for")) {
      Next();
      s->Kind = TStmt::For;
      s->Target = Expression();
      // A plain name is parsed as a Call without parentheses. This lets a variable through and
      // refuses i(1) or a member; that the name is an Integer variable is checked when binding and
      // running.
      if (s->Target->Kind != TReportExprNode::Call || s->Target->Parenthesised) {
        Fault("Variable expected", s->Target->Position);
      }
      Expect(K::Assign, ":=");
      s->Value = Expression();
      if (IsWord("downto")) {
        s->Down = true;
      } else if (!IsWord("to")) {
        Fail("\"to\" or \"downto\" expected");
      }
      Next();
      s->Limit = Expression();
      ExpectWord("do");
      s->Body.push_back(Statement());
    } else if (IsWord("case")) {
      Next();
      s->Kind = TStmt::Case;
      s->Value = Expression();
      ExpectWord("of");
      while (!IsWord("else") && !IsWord("end")) {
        TCaseArm arm;
        for (;;) {
          TNode from = Expression();
          TNode to;
          if (Tok().Kind == K::DotDot) {
            Next();
            to = Expression();
          }
          arm.Labels.emplace_back(std::move(from), std::move(to));
          if (Tok().Kind != K::Comma) break;
          Next();
        }
        Expect(K::Colon, ":");
        arm.Body = Statement();
        s->Arms.push_back(std::move(arm));
        // Without a semicolon this was the last arm, and else or end must follow. With one, the
        // loop condition decides whether another arm begins.
        if (Tok().Kind != K::Semicolon) break;
        Next();
      }
      if (IsWord("else")) {
        Next();
        s->Body = StatementList("end");
      } else {
        ExpectWord("end");
      }
    } else if (IsWord("break") || IsWord("continue") || IsWord("exit")) {
      s->Kind = IsWord("break") ? TStmt::Break : IsWord("continue") ? TStmt::Continue : TStmt::Exit;
      Next();
    } else {
      // Whether this is an assignment or a call shows only after the expression has been read.
      // Without := it must be a call or a member such as list.Clear; a value like 1 + 2 is
      // refused.
      TNode target = Expression();
      if (Tok().Kind == K::Assign) {
        Next();
        s->Kind = TStmt::Assign;
        s->Target = std::move(target);
        s->Value = Expression();
      } else if (target->Kind == TReportExprNode::Call || target->Kind == TReportExprNode::Member) {
        s->Kind = TStmt::Call;
        s->Value = std::move(target);
      } else {
        Fail("\":=\" expected");
      }
    }
    return s;
  }

  std::vector<TReportToken> FTokens;
  size_t FPos = 0;
  size_t FModule;
  int FNesting = 0;
};

// How a statement list ended.
enum class TFlow : uint8_t { Normal, Break, Continue, Exit };

}  // namespace

// what() carries the whole sentence, while the bare message, place and handler are also kept
// apart. Compile faults name no handler, and the words for it then drop out.
EReportCodeError::EReportCodeError(const std::string& bare, int line, int column, const std::string& handler)
    : EReportError("Error in report code" + (handler.empty() ? std::string() : " in " + handler) + " at line " +
                   std::to_string(line) + ", column " + std::to_string(column) + ": " + bare),
      FBare(bare),
      FLine(line),
      FColumn(column),
      FHandler(handler) {}

// Bands return early, so they have no OnPrint even if they have a Left. A TVariable gets OnCalc
// and, being a text component as well, OnGetText. BindHandlers accepts the events listed here and
// no others.
std::vector<TReportCodeEvent> ReportCodeEvents(const TReportObject& object, bool isRoot) {
  if (isRoot) return {{"BeforePrint"}, {"AfterPrint"}, {"OnStartPage"}, {"OnEndPage"}};
  if (EndsWith(object.ClassName, "Band")) return {{"BeforePrint"}, {"AfterPrint"}};
  std::vector<TReportCodeEvent> events;
  if (ReportSameName(object.ClassName, "TVariable")) events.push_back({"OnCalc", true});
  if (IsTextComponent(object.ClassName)) events.push_back({"OnGetText", true});
  if (object.Value("Left") != nullptr) events.push_back({"OnPrint"});
  return events;
}

// Must agree with the test in BindHandlers, which shows this heading when a procedure does not fit
// its event.
std::string ReportCodeHandlerHeading(const std::string& procedure, const TReportCodeEvent& event) {
  if (!event.HasVarParam) return "procedure " + procedure + ";";
  if (ReportSameName(event.Name, "OnCalc")) return "procedure " + procedure + "(var Value: Variant);";
  return "procedure " + procedure + "(var Text: String);";
}

std::vector<TReportCodeHandler> ReportCodeHandlers(const TReportObject& module) {
  std::vector<TReportCodeHandler> handlers;
  const TReportValue* table = module.FindProperty("Events") ? &module.FindProperty("Events")->Value : nullptr;
  if (table == nullptr) return handlers;
  for (const TReportValue& row : table->Items) {
    // A row is object, event and procedure, in that order. Rows with another number of items are
    // passed over without a message.
    if (row.Items.size() != 3) continue;
    handlers.push_back({row.Items[0].Text, row.Items[1].Text, row.Items[2].Text});
  }
  return handlers;
}

// Replaces the whole table, so a caller who wants to add one handler must pass the existing ones
// too.
void SetReportCodeHandlers(TReportObject& module, const std::vector<TReportCodeHandler>& handlers) {
  std::vector<TReportValue> rows;
  for (const TReportCodeHandler& h : handlers) {
    rows.push_back(TReportValue::ListOf(
        {TReportValue::Str(h.Object), TReportValue::Str(h.Event), TReportValue::Str(h.Procedure)}));
  }
  module.SetValue("Events", TReportValue::ListOf(std::move(rows)));
}

std::vector<TReportCodeRoutine> ReportCodeRoutines(const std::string& text) {
  std::vector<TReportCodeRoutine> routines;
  std::vector<TReportToken> tokens;
  // Works on tokens and not on a full parse, so routines can be found while their statements still
  // have errors. Text that cannot be split into tokens gives an empty list.
  try {
    tokens = TokenizeReportCode(text);
  } catch (const EReportError&) {
    return routines;
  }
  auto word = [&](size_t i, const char* w) { return tokens[i].Kind == K::Name && ReportSameName(tokens[i].Text, w); };
  size_t i = 0;
  while (tokens[i].Kind != K::End) {
    if (!(word(i, "procedure") || word(i, "function")) || tokens[i + 1].Kind != K::Name) {
      ++i;
      continue;
    }
    TReportCodeRoutine r;
    r.Name = tokens[i + 1].Text;
    // Token positions count from 1, offsets in the text from 0.
    r.Begin = tokens[i].Position - 1;
    size_t k = i + 1;
    while (tokens[k].Kind != K::End && !word(k, "begin")) ++k;
    int depth = 0;
    for (; tokens[k].Kind != K::End; ++k) {
      // case is closed by an end of its own, so it adds a level as begin does. In begin case x of
      // 1: y end end, depth runs 1, 2, 1, 0, and the last end closes the routine.
      if (word(k, "begin") || word(k, "case")) ++depth;
      if (word(k, "end") && --depth == 0) break;
    }
    // The text ran out before the closing end. The unfinished routine is left out and those found
    // before it are kept.
    if (tokens[k].Kind == K::End) break;
    ++k;
    if (tokens[k].Kind == K::Semicolon) ++k;
    // The last token is either the semicolon, one byte long, or the word end with three, and its
    // length leads to the first byte behind the routine.
    r.End = std::min(text.size(), tokens[k - 1].Position - 1 + (tokens[k - 1].Kind == K::Semicolon ? 1 : 3));
    // Whole lines: the indentation before and the line end after.
    size_t b = r.Begin;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    // Begin moves back just when nothing but blanks stands before the routine on its line. The
    // other end is treated alike, so text sharing a line with the routine is not included.
    if (b == 0 || text[b - 1] == '\n') r.Begin = b;
    size_t e = r.End;
    while (e < text.size() && (text[e] == ' ' || text[e] == '\t' || text[e] == '\r')) ++e;
    if (e >= text.size() || text[e] == '\n') r.End = std::min(text.size(), e + 1);
    routines.push_back(r);
    i = k;
  }
  return routines;
}

TReportObject* ReportCodeObject(TReportObject& reportRoot, bool make) {
  // The report's own code is the first TCodeModule not marked Loaded; loaded ones are passed over.
  // The result is null when there is none and make is false.
  for (const auto& child : reportRoot.Children) {
    const TReportValue* loaded = child->FindProperty("Loaded") ? &child->FindProperty("Loaded")->Value : nullptr;
    if (ReportSameName(child->ClassName, "TCodeModule") && !(loaded != nullptr && loaded->AsBoolean())) {
      return child.get();
    }
  }
  if (!make) return nullptr;
  std::string name = "Code";
  // Tries Code, then Code2, Code3 and so on until the report has no object of that name.
  for (int i = 2; reportRoot.FindObject(name) != nullptr; ++i) name = "Code" + std::to_string(i);
  return &reportRoot.AddChild("TCodeModule", name);
}

TReportTemplate ReportCodeAsModule(TReportObject& reportRoot, const std::string& name) {
  TReportTemplate module("TCodeModule", name);
  // The code only: the handler table names objects of this report.
  if (const TReportObject* code = ReportCodeObject(reportRoot, false)) {
    if (const TReportValue* text = code->Value("Code")) module.Root().SetValue("Code", *text);
  }
  return module;
}

void LoadReportCodeModule(TReportObject& reportRoot, const TReportTemplate& module) {
  if (module.Kind() != TReportTemplateKind::CodeModule) throw EReportError("The template is not a code module");
  std::unique_ptr<TReportObject> copy = module.Root().Clone();
  const std::string base = copy->Name.empty() ? "CodeModule" : copy->Name;
  // The module's own name is tried first. If it is taken or empty, a number is added to base:
  // Totals becomes Totals1, then Totals2. Keeping base apart stops the numbers from piling up as
  // Totals12.
  for (int i = 1; reportRoot.FindObject(copy->Name) != nullptr || copy->Name.empty(); ++i) {
    copy->Name = base + std::to_string(i);
  }
  // The mark makes ReportCodeObject pass the module over and puts its name in front of compile
  // messages.
  copy->SetValue("Loaded", TReportValue::Bool(true));
  reportRoot.AddChild(std::move(copy));
}

struct TReportCode::TImpl {
  // Ref is set for a var parameter and points at the caller's variable. One step is enough:
  // CallProc stores the address after following the caller's own reference, so Ref does not lead
  // to another reference.
  struct TSlot {
    V Value;
    TSlot* Ref = nullptr;
    TSlot& Target() { return Ref != nullptr ? *Ref : *this; }
  };

  TReportCode& Owner;
  TReportObject& Root;
  const TReportFunctionRegistry& Registry;
  std::vector<TModule> Modules;
  std::vector<TVarDecl> GlobalDecls;
  std::vector<TSlot> Globals;
  std::vector<std::unique_ptr<TProc>> Procs;
  std::map<std::string, TProc*> ProcsByName;  // lower case
  // Points into the report's tree, so objects must not be removed while this code exists. The same
  // holds for the keys of Handlers and the targets of bindings.
  std::map<std::string, TReportObject*> Objects;  // lower case
  std::map<std::string, int> GlobalsByName;
  // Nodes refer to a binding by index, because the vector can move its elements while it grows. It
  // is complete before anything runs.
  std::vector<TBinding> Bindings;
  // object -> event (lower case) -> handler
  std::map<const TReportObject*, std::map<std::string, TProc*>> Handlers;
  // A freed slot is not used again, so an old handle keeps failing and cannot reach a newer list.
  std::vector<std::unique_ptr<std::vector<std::string>>> Lists;  // handle i + 1; freed lists are empty slots
  // Not reset between handlers, so the limit covers all the code that one TReportCode runs.
  int64_t Statements = 0;
  int Depth = 0;
  int Nesting = 0;
  // An offset in the text of the module that Running belongs to, so the two must be read together.
  size_t At = 0;  // position being run
  TProc* Running = nullptr;

  TImpl(TReportCode& owner, TReportObject& root, const TReportFunctionRegistry& registry)
      : Owner(owner), Root(root), Registry(registry) {}

  [[noreturn]] void CompileFault(const TFault& f, size_t module) const {
    int line = 1, column = 1;
    Modules[module].Position(f.Position, line, column);
    // Faults in a module loaded into the report name the module.
    const std::string prefix = Modules[module].Loaded ? Modules[module].Name + ": " : "";
    throw EReportCodeError(prefix + f.Message, line, column);
  }

  // Enters the named objects of the whole tree. Code modules are left out together with what is
  // below them, so code cannot refer to a module as an object. A name used twice is refused even
  // if no code mentions it, since a lookup could not tell which object is meant.
  void CollectObjects(TReportObject& o) {
    for (const auto& child : o.Children) {
      TReportObject& c = *child;
      if (ReportSameName(c.ClassName, "TCodeModule")) continue;
      if (!c.Name.empty()) {
        if (!Objects.emplace(Lower(c.Name), &c).second) {
          throw EReportCodeError("The name " + c.Name + " is used twice in the report", 1, 1);
        }
      }
      CollectObjects(c);
    }
  }

  // The order matters: objects are collected before names are bound, and handlers come last
  // because they look up procedures. A fault leaves by exception, so a program compiled halfway
  // does not run.
  void Compile() {
    CollectObjects(Root);
    std::vector<TReportObject*> modules;
    for (const auto& child : Root.Children) {
      if (ReportSameName(child->ClassName, "TCodeModule")) modules.push_back(child.get());
    }
    // Parse every module, then bind names: a procedure may call one declared after it or in another module.
    for (size_t m = 0; m < modules.size(); ++m) {
      TModule module;
      module.Name = modules[m]->Name;
      const TReportProperty* loaded = modules[m]->FindProperty("Loaded");
      module.Loaded = loaded != nullptr && loaded->Value.AsBoolean();
      const TReportValue* code = modules[m]->Value("Code");
      module.Text = code != nullptr ? code->Text : std::string();
      module.LineStarts.push_back(0);
      for (size_t i = 0; i < module.Text.size(); ++i) {
        if (module.Text[i] == '\n') module.LineStarts.push_back(i + 1);
      }
      // Stored before parsing, because CompileFault needs the line starts of this module if the
      // parser fails.
      Modules.push_back(std::move(module));
      try {
        TParser::TResult r;
        try {
          r = TParser(Modules[m].Text, m).Program();
        } catch (const EReportSyntaxError& e) {
          // The lexer and the expression parser throw an error type of their own. Turning it into
          // a TFault lets the one catch below add line and column for both.
          Fault(e.Bare(), e.Position());
        }
        for (TVarDecl& d : r.Globals) {
          // Globals and routines of all modules share one set of names, so a variable in a loaded
          // module clashes with a routine of that name in the report's own.
          Declare(d.Name, d.Position);
          GlobalsByName[Lower(d.Name)] = static_cast<int>(GlobalDecls.size());
          GlobalDecls.push_back(d);
        }
        for (auto& p : r.Procs) {
          Declare(p->Name, p->Position);
          // The pointer stays good after the move below: ownership passes to Procs, but the TProc
          // stays where it is.
          ProcsByName[Lower(p->Name)] = p.get();
          Procs.push_back(std::move(p));
        }
      } catch (const TFault& f) {
        CompileFault(f, m);
      }
    }
    for (const auto& p : Procs) {
      try {
        BindProc(*p);
      } catch (const TFault& f) {
        CompileFault(f, p->Module);
      }
    }
    for (size_t m = 0; m < modules.size(); ++m) BindHandlers(*modules[m], m);
    // Globals get their first value here, once. A handler finds in them what earlier handlers
    // left.
    for (const TVarDecl& d : GlobalDecls) Globals.push_back({Initial(d.Type), nullptr});
  }

  void Declare(const std::string& name, size_t position) {
    const std::string key = Lower(name);
    if (GlobalsByName.count(key) || ProcsByName.count(key)) Fault(name + " is declared twice", position);
  }

  void BindHandlers(const TReportObject& module, size_t m) {
    for (const TReportCodeHandler& h : ReportCodeHandlers(module)) {
      auto fail = [&](const std::string& message) { CompileFault({message, 0}, m); };
      const TReportObject* target = nullptr;
      // Report means the root whatever the root is called. It is tested first, so an object of
      // that name cannot be reached from the table.
      if (ReportSameName(h.Object, "Report")) {
        target = &Root;
      } else if (auto it = Objects.find(Lower(h.Object)); it != Objects.end()) {
        target = it->second;
      }
      // fail throws though the lambda is not marked as such, and the lines below rely on that:
      // target and event are not null there.
      if (target == nullptr) fail("The object " + h.Object + " of a handler does not exist");
      const TReportCodeEvent* event = nullptr;
      const std::vector<TReportCodeEvent> events = ReportCodeEvents(*target, target == &Root);
      for (const TReportCodeEvent& e : events) {
        if (ReportSameName(e.Name, h.Event)) event = &e;
      }
      if (event == nullptr) fail(h.Object + " has no event " + h.Event);
      auto p = ProcsByName.find(Lower(h.Procedure));
      if (p == ProcsByName.end()) fail("The handler " + h.Procedure + " does not exist");
      TProc& proc = *p->second;
      // OnCalc needs exactly one var parameter and BeforePrint none, and a function fits neither.
      // The count is tested first, so Frame[0] exists when it is read.
      const bool fits = proc.ParamCount == (event->HasVarParam ? 1u : 0u) && !proc.IsFunction &&
                        (!event->HasVarParam || proc.Frame[0].ByRef);
      if (!fits) {
        int line = 1, column = 1;
        Modules[proc.Module].Position(proc.Position, line, column);
        throw EReportCodeError("The handler " + proc.Name + " does not fit " + h.Object + "." + h.Event + ": " +
                                   ReportCodeHandlerHeading(proc.Name, *event),
                               line, column);
      }
      // emplace does not replace an entry, so a second row for the same object and event is
      // noticed.
      if (!Handlers[target].emplace(Lower(event->Name), &proc).second) {
        fail(h.Object + "." + h.Event + " has two handlers");
      }
    }
  }

  // Binding -----------------------------------------------------------------------------------------------

  int AddBinding(TBinding b) {
    Bindings.push_back(std::move(b));
    return static_cast<int>(Bindings.size() - 1);
  }

  // The order decides which meaning wins: parameters and locals, global variables, procedures,
  // registered functions, built-ins, Report, TStringList, objects and last pipelines. A local can
  // hide a global, and an object that shares its name with a function cannot be reached. A new
  // kind of name must be placed with this in mind.
  TBinding Resolve(const TProc& proc, const std::string& name, size_t position) const {
    TBinding b;
    b.Name = name;
    for (size_t i = 0; i < proc.Frame.size(); ++i) {
      if (ReportSameName(proc.Frame[i].Name, name)) {
        b.Kind = TBinding::Local;
        b.Slot = static_cast<int>(i);
        return b;
      }
    }
    const std::string key = Lower(name);
    if (auto g = GlobalsByName.find(key); g != GlobalsByName.end()) {
      b.Kind = TBinding::Global;
      b.Slot = g->second;
      return b;
    }
    if (auto p = ProcsByName.find(key); p != ProcsByName.end()) {
      b.Kind = TBinding::Procedure;
      b.Proc = p->second;
      b.IsFunction = p->second->IsFunction;
      b.ParamCount = static_cast<int>(p->second->ParamCount);
      return b;
    }
    TReportFunctionInfo info;
    if (Registry.Find(name, info)) {
      b.Kind = TBinding::Registered;
      b.ParamCount = info.ParamCount;
      b.IsFunction = info.IsFunction;
      return b;
    }
    if (FindReportBuiltin(name, b.ParamCount)) {
      b.Kind = TBinding::Builtin;
      return b;
    }
    if (ReportSameName(name, "Report")) {
      b.Kind = TBinding::Report;
      b.Target = &Root;
      return b;
    }
    if (ReportSameName(name, "TStringList")) {
      b.Kind = TBinding::ListClass;
      return b;
    }
    if (auto o = Objects.find(key); o != Objects.end()) {
      b.Kind = TBinding::Object;
      b.Target = o->second;
      return b;
    }
    if (IsPipelineName(name)) {
      b.Kind = TBinding::Pipeline;
      return b;
    }
    Fault("Unknown name " + name, position);
  }

  // A pipeline named in the template counts even if it is not open while compiling. PipelineNamed
  // looks for the open one when a field is read and fails then if there is none.
  bool IsPipelineName(const std::string& name) const {
    if (ReportSameName(name, StringProperty(Root, "DataPipelineName"))) return true;
    for (const auto& [key, o] : Objects) {
      if (ReportSameName(o->ClassName, "TDataView") && ReportSameName(StringProperty(*o, "DataPipelineName"), name)) {
        return true;
      }
    }
    return FindReportPipeline(name) != nullptr;
  }

  static std::string StringProperty(const TReportObject& o, const char* name) {
    const TReportValue* v = o.Value(name);
    return v != nullptr && v->Kind == TReportValueKind::String ? v->Text : std::string();
  }

  // A variable is parsed as a call without arguments, so its binding is what tells the two apart.
  static bool IsValueCall(const TBinding& b) {
    return b.Kind == TBinding::Local || b.Kind == TBinding::Global;
  }

  // asStatement: the call stands as a statement, where procedures may be called.
  void BindExpr(const TProc& proc, TReportExprNode& node, bool asStatement = false) {
    switch (node.Kind) {
      case TReportExprNode::Call: {
        TBinding b = Resolve(proc, node.Name, node.Position);
        if (!asStatement && !b.IsFunction) Fault(node.Name + " is a procedure and gives no value", node.Position);
        const int args = static_cast<int>(node.Args.size());
        if (IsValueCall(b) || b.Kind == TBinding::Object || b.Kind == TBinding::Pipeline ||
            b.Kind == TBinding::Report || b.Kind == TBinding::ListClass) {
          // Refuses empty parentheses as well, so x() fails for a variable x.
          if (node.Parenthesised) Fault(node.Name + " is not a function", node.Position);
        } else if (args != b.ParamCount) {
          Fault(node.Name + " takes " + std::to_string(b.ParamCount) + " argument(s), " + std::to_string(args) +
                    " given",
                node.Position);
        }
        if (b.Kind == TBinding::Procedure) {
          for (size_t i = 0; i < node.Args.size(); ++i) {
            // A var parameter needs a slot to point at, so a + 1 or a list item is refused.
            // CallProc takes the slot without testing again.
            if (b.Proc->Frame[i].ByRef && !IsVariable(proc, *node.Args[i])) {
              Fault("A variable is needed for the var parameter " + b.Proc->Frame[i].Name, node.Args[i]->Position);
            }
          }
        }
        node.Bind = AddBinding(std::move(b));
        break;
      }
      case TReportExprNode::Field:
        Fault("Fields are read as pipeline['Field'] in report code", node.Position);
      default:
        break;
    }
    // The member's own name is not bound; its base and arguments are.
    for (auto& arg : node.Args) BindExpr(proc, *arg);
  }

  bool IsVariable(const TProc& proc, const TReportExprNode& node) const {
    if (node.Kind != TReportExprNode::Call || node.Parenthesised) return false;
    // An unknown name counts as no variable here, so the message is about the var parameter.
    try {
      return IsValueCall(Resolve(proc, node.Name, node.Position));
    } catch (const TFault&) {
      return false;
    }
  }

  void BindStmt(const TProc& proc, TStmt& s) {
    if (s.Target) {
      BindExpr(proc, *s.Target);
      // A function's name cannot be assigned either; its value goes through Result.
      if (s.Target->Kind == TReportExprNode::Call && !IsValueCall(Bindings[static_cast<size_t>(s.Target->Bind)])) {
        Fault("Cannot assign to " + s.Target->Name, s.Target->Position);
      }
      if (s.Kind == TStmt::Assign && s.Target->Kind != TReportExprNode::Call &&
          s.Target->Kind != TReportExprNode::Member && s.Target->Kind != TReportExprNode::Index) {
        Fault("Cannot assign to this expression", s.Target->Position);
      }
    }
    // Just the outermost call of a statement may be a procedure. Its arguments are bound as values
    // again.
    if (s.Value) BindExpr(proc, *s.Value, s.Kind == TStmt::Call);
    if (s.Limit) BindExpr(proc, *s.Limit);
    if (s.Kind == TStmt::Call && s.Value->Kind == TReportExprNode::Call) {
      const TBinding& b = Bindings[static_cast<size_t>(s.Value->Bind)];
      // A lone variable or object is not a statement. A member such as list.Clear passes, and
      // whether it exists shows when it runs.
      if (b.Kind != TBinding::Procedure && b.Kind != TBinding::Registered && b.Kind != TBinding::Builtin) {
        Fault("Statement expected", s.Value->Position);
      }
    }
    for (auto& b : s.Body) BindStmt(proc, *b);
    for (auto& arm : s.Arms) {
      for (auto& [from, to] : arm.Labels) {
        BindExpr(proc, *from);
        if (to) BindExpr(proc, *to);
      }
      BindStmt(proc, *arm.Body);
    }
  }

  void BindProc(TProc& proc) {
    // Result belongs to the frame, so a function cannot have a parameter or local of that name.
    for (size_t i = 0; i < proc.Frame.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (ReportSameName(proc.Frame[i].Name, proc.Frame[j].Name)) {
          Fault(proc.Frame[i].Name + " is declared twice", proc.Frame[i].Position);
        }
      }
    }
    BindStmt(proc, *proc.Body);
  }

  // Running -----------------------------------------------------------------------------------------------

  struct TFrame {
    TProc* Proc;
    // Must not be resized while the frame is in use, as var parameters of deeper calls point at
    // its slots.
    std::vector<TSlot> Slots;
  };
  TFrame* Current = nullptr;

  // Throws without a place; RunTop adds it from At and Running. At must therefore be set before a
  // step that can fail.
  [[noreturn]] void RunFault(const std::string& message) const { throw EReportError(message); }

  // Stops code that would never end. The count rises before the test, so with a limit of 100 the
  // 101st statement fails.
  void Count() {
    if (++Statements > Owner.Limits.Statements) {
      RunFault("The report code ran more than " + std::to_string(Owner.Limits.Statements) + " statements");
    }
  }

  // Applied to the results of operators and built-ins, so a loop that keeps doubling a string
  // stops at the limit. A string of exactly that many bytes passes.
  V Checked(V v) const {
    if (v.Kind() == V::String && v.AsString().size() > Owner.Limits.StringBytes) {
      RunFault("A string is longer than " + std::to_string(Owner.Limits.StringBytes) + " bytes");
    }
    return v;
  }

  // Following Target makes a var parameter read and write the caller's variable. Local slots are
  // those of Current, so arguments must be evaluated before Current moves to the new frame.
  TSlot& SlotOf(const TBinding& b) {
    if (b.Kind == TBinding::Local) return Current->Slots[static_cast<size_t>(b.Slot)].Target();
    return Globals[static_cast<size_t>(b.Slot)].Target();
  }
  TType TypeOf(const TBinding& b) const {
    if (b.Kind == TBinding::Local) return Current->Proc->Frame[static_cast<size_t>(b.Slot)].Type;
    return GlobalDecls[static_cast<size_t>(b.Slot)].Type;
  }

  const TBinding& BindingOf(const TReportExprNode& node) const { return Bindings[static_cast<size_t>(node.Bind)]; }

  std::vector<std::string>& List(const V& handle) {
    const int64_t h = handle.AsInteger();
    // Handles count from 1, so the initial 0 means no list. Slots emptied by Free end in the same
    // message.
    if (h <= 0 || h > static_cast<int64_t>(Lists.size()) || !Lists[static_cast<size_t>(h - 1)]) {
      RunFault("The string list does not exist (not created or freed)");
    }
    return *Lists[static_cast<size_t>(h - 1)];
  }

  // What the base of a member or index stands for.
  struct TRef {
    enum TKind : uint8_t { None, Object, Font, Report, Pipeline, List, ListClass, Strings };
    TKind Kind = None;
    TReportObject* Target = nullptr;
    std::string Name;
    V Handle;
  };

  TRef RefOf(const TReportExprNode& node) {
    TRef r;
    if (node.Kind == TReportExprNode::Call) {
      const TBinding& b = BindingOf(node);
      switch (b.Kind) {
        case TBinding::Object: r.Kind = TRef::Object; r.Target = b.Target; return r;
        case TBinding::Report: r.Kind = TRef::Report; r.Target = b.Target; return r;
        case TBinding::Pipeline: r.Kind = TRef::Pipeline; r.Name = node.Name; return r;
        case TBinding::ListClass: r.Kind = TRef::ListClass; return r;
        case TBinding::Local: case TBinding::Global:
          if (TypeOf(b) == TType::List) {
            r.Kind = TRef::List;
            r.Handle = SlotOf(b).Value;
            return r;
          }
          break;
        default:
          break;
      }
      At = node.Position;
      RunFault(node.Name + " is not an object");
    }
    if (node.Kind == TReportExprNode::Member && !node.Parenthesised) {
      // A member keeps its base in Args[0], so the base is worked out first: for list.Strings[0]
      // the inner call gives List, which becomes Strings with the same handle.
      TRef base = RefOf(*node.Args[0]);
      if (base.Kind == TRef::Object && ReportSameName(node.Name, "Font")) {
        base.Kind = TRef::Font;
        return base;
      }
      if (base.Kind == TRef::List && ReportSameName(node.Name, "Strings")) {
        base.Kind = TRef::Strings;
        return base;
      }
      if (base.Kind == TRef::Report && ReportSameName(node.Name, "DataPipeline")) {
        base.Kind = TRef::Pipeline;
        base.Name = MainPipelineName();
        return base;
      }
    }
    At = node.Position;
    RunFault("Object expected");
  }

  std::string MainPipelineName() const {
    return Owner.FMainPipeline != nullptr ? Owner.FMainPipeline->Name() : StringProperty(Root, "DataPipelineName");
  }

  TReportPipeline& PipelineNamed(const std::string& name) {
    TReportPipeline* main = Owner.FMainPipeline;
    // The main pipeline is tried first, so it wins over another open one of the same name.
    if (main != nullptr && ReportSameName(main->Name(), name)) return *main;
    if (TReportPipeline* p = FindReportPipeline(name)) return *p;
    RunFault("The data pipeline " + name + " is not open");
  }

  static V FromTemplate(const TReportValue* v) {
    // A missing property becomes null, and so does a value of a kind not listed below, such as a
    // set or a list.
    if (v == nullptr) return V();
    switch (v->Kind) {
      case TReportValueKind::Integer: return v->Integer;
      case TReportValueKind::Double: return v->Double;
      case TReportValueKind::String: case TReportValueKind::Identifier: return v->Text;
      case TReportValueKind::False: case TReportValueKind::True: return v->AsBoolean();
      default: return V();
    }
  }

  static bool HasStyle(const TReportObject& o, const char* style) {
    const TReportValue* v = o.Value("Font.Style");
    if (v == nullptr) return false;
    for (const TReportValue& i : v->Items) {
      if (ReportSameName(i.Text, style)) return true;
    }
    return false;
  }

  static void SetStyle(TReportObject& o, const char* style, bool on) {
    std::vector<std::string> items;
    if (const TReportValue* v = o.Value("Font.Style")) {
      // Copies the other styles and adds this one at the end if wanted, so setting bold twice
      // leaves one fsBold and italic is kept.
      for (const TReportValue& i : v->Items) {
        if (!ReportSameName(i.Text, style)) items.push_back(i.Text);
      }
    }
    if (on) items.push_back(style);
    o.SetValue("Font.Style", TReportValue::SetOf(items));
  }

  // The properties code reads and sets: Visible, Caption, Text, and those the class registry marks.
  bool IsCodeProperty(const TReportObject& o, const std::string& name) const {
    if (ReportSameName(name, "Visible") || ReportSameName(name, "Caption") || ReportSameName(name, "Text")) {
      return true;
    }
    if (const TReportClassInfo* info = TReportClassRegistry::Instance().Find(o.ClassName)) {
      for (const std::string& p : info->CodeVisible) {
        if (ReportSameName(p, name)) return true;
      }
    }
    return false;
  }

  std::string TextProperty(const TReportObject& o) const {
    if (ReportSameName(o.ClassName, "TMemo")) {
      std::string text;
      if (const TReportValue* lines = o.Value("Lines")) {
        // CR LF goes between the lines and not after the last. SetMember splits the text the same
        // way, so a memo's text survives being read and written back.
        for (size_t i = 0; i < lines->Items.size(); ++i) text += (i > 0 ? "\r\n" : "") + lines->Items[i].Text;
      }
      return text;
    }
    return FromTemplate(o.Value("Caption")).ToText();
  }

  V GetMember(const TReportExprNode& node) {
    const TRef base = RefOf(*node.Args[0]);
    const std::string& name = node.Name;
    At = node.Position;
    const size_t argc = node.Args.size() - 1;
    // Args[0] is the base, so argument i is at i + 1. It is evaluated when arg is called, after
    // the method's name and argument count have matched.
    auto arg = [&](size_t i) { return Eval(*node.Args[i + 1]); };
    auto noArgs = [&] {
      if (argc != 0) RunFault(name + " takes no arguments");
    };
    switch (base.Kind) {
      case TRef::Report:
        noArgs();
        if (ReportSameName(name, "PageNo")) return int64_t{Owner.FPageNo};
        if (ReportSameName(name, "DataPipeline")) return MainPipelineName();
        break;
      case TRef::Object: {
        noArgs();
        TReportObject& o = *base.Target;
        if (ReportSameName(o.ClassName, "TVariable") && ReportSameName(name, "Value")) {
          // A TVariable's value is kept behind this callback and not in the template. Without a
          // callback, or when it gives no place, the result is null.
          TReportVariant* value = Owner.OnVariableValue ? Owner.OnVariableValue(o) : nullptr;
          return value != nullptr ? *value : V();
        }
        if (ReportSameName(name, "Text")) return TextProperty(o);
        if (IsCodeProperty(o, name)) {
          const TReportValue* v = o.Value(name);
          // An object without a Visible property counts as visible; FromTemplate would give null.
          if (ReportSameName(name, "Visible") && v == nullptr) return true;
          return FromTemplate(v);
        }
        break;
      }
      case TRef::Font: {
        noArgs();
        const TReportObject& o = *base.Target;
        if (ReportSameName(name, "Bold")) return HasStyle(o, "fsBold");
        if (ReportSameName(name, "Italic")) return HasStyle(o, "fsItalic");
        if (ReportSameName(name, "Size")) {
          const V v = FromTemplate(o.Value("Font.Size"));
          // An unset size reads as 10 and an unset colour as 0, so code can calculate with them
          // without testing for null.
          return v.IsNull() ? V(10.0) : v;
        }
        if (ReportSameName(name, "Color")) {
          const V v = FromTemplate(o.Value("Font.Color"));
          return v.IsNull() ? V(int64_t{0}) : v;
        }
        break;
      }
      case TRef::ListClass:
        if (ReportSameName(name, "Create")) {
          noArgs();
          Lists.push_back(std::make_unique<std::vector<std::string>>());
          // The size after the push is the handle, so the first list gets 1. The list lives until
          // Free or until this object goes.
          return static_cast<int64_t>(Lists.size());
        }
        break;
      case TRef::List: {
        std::vector<std::string>& list = List(base.Handle);
        if (ReportSameName(name, "Add") && argc == 1) {
          const V item = arg(0);
          if (list.size() >= Owner.Limits.ListItems) {
            RunFault("A string list holds more than " + std::to_string(Owner.Limits.ListItems) + " items");
          }
          list.push_back(item.ToText());
          return static_cast<int64_t>(list.size() - 1);
        }
        if (ReportSameName(name, "IndexOf") && argc == 1) {
          const std::string item = arg(0).ToText();
          for (size_t i = 0; i < list.size(); ++i) {
            if (ReportSameName(list[i], item)) return static_cast<int64_t>(i);
          }
          return int64_t{-1};
        }
        noArgs();
        if (ReportSameName(name, "Count")) return static_cast<int64_t>(list.size());
        if (ReportSameName(name, "Clear")) {
          list.clear();
          return V();
        }
        if (ReportSameName(name, "Free")) {
          Lists[static_cast<size_t>(base.Handle.AsInteger() - 1)].reset();
          return V();
        }
        if (ReportSameName(name, "Text")) {
          std::string text;
          for (const std::string& s : list) {
            text += s + "\r\n";
            // Tested while the text grows, so building stops soon after the limit; Checked then
            // throws.
            if (text.size() > Owner.Limits.StringBytes) Checked(text);
          }
          return text;
        }
        break;
      }
      default:
        break;
    }
    RunFault("Unknown property or method " + name);
  }

  void SetMember(const TReportExprNode& node, const V& value) {
    const TRef base = RefOf(*node.Args[0]);
    const std::string& name = node.Name;
    At = node.Position;
    if (node.Parenthesised) RunFault("Cannot assign to a method call");
    if (base.Kind == TRef::Object) {
      TReportObject& o = *base.Target;
      if (ReportSameName(o.ClassName, "TVariable") && ReportSameName(name, "Value")) {
        if (TReportVariant* v = Owner.OnVariableValue ? Owner.OnVariableValue(o) : nullptr) *v = value;
        return;
      }
      if (ReportSameName(name, "Visible")) return o.SetValue("Visible", TReportValue::Bool(value.AsBoolean()));
      if (ReportSameName(name, "Text") && ReportSameName(o.ClassName, "TMemo")) {
        std::vector<TReportValue> lines;
        for (const std::string& line : SplitLines(value.ToText(), true)) lines.push_back(TReportValue::Str(line));
        return o.SetValue("Lines", TReportValue::ListOf(std::move(lines)));
      }
      if (ReportSameName(name, "Text") || ReportSameName(name, "Caption")) {
        return o.SetValue("Caption", TReportValue::Str(value.ToText()));
      }
      if (IsCodeProperty(o, name)) {
        // The new value takes the kind the property already has, so a whole number stays one. A
        // property that is unset or of another kind is stored as a string.
        const TReportValue* old = o.Value(name);
        if (old != nullptr && old->Kind == TReportValueKind::Integer) return o.SetValue(name, TReportValue::Int(value.AsInteger()));
        if (old != nullptr && old->Kind == TReportValueKind::Double) return o.SetValue(name, TReportValue::Float(value.AsDouble()));
        if (old != nullptr && old->IsBoolean()) return o.SetValue(name, TReportValue::Bool(value.AsBoolean()));
        return o.SetValue(name, TReportValue::Str(value.AsString()));
      }
    } else if (base.Kind == TRef::Font) {
      TReportObject& o = *base.Target;
      if (ReportSameName(name, "Bold")) return SetStyle(o, "fsBold", value.AsBoolean());
      if (ReportSameName(name, "Italic")) return SetStyle(o, "fsItalic", value.AsBoolean());
      if (ReportSameName(name, "Size")) {
        const double size = value.AsDouble();
        // Written as a negated test so that NaN, which fails both comparisons, is refused too. 0
        // and 1000 are outside the range.
        if (!(size > 0 && size < 1000)) RunFault("Font size out of range");
        return o.SetValue("Font.Size", TReportValue::Float(size));
      }
      if (ReportSameName(name, "Color")) return o.SetValue("Font.Color", TReportValue::Int(value.AsInteger() & 0xFFFFFF));
    } else if (base.Kind == TRef::List && ReportSameName(name, "Text")) {
      std::vector<std::string>& list = List(base.Handle);
      list.clear();
      // Reading Text puts a line break after each item, so the empty rest behind the last one must
      // not count: a and b, each with CR LF, come back as two items.
      std::vector<std::string> lines = SplitLines(value.AsString(), false);
      if (lines.size() > Owner.Limits.ListItems) {
        RunFault("A string list holds more than " + std::to_string(Owner.Limits.ListItems) + " items");
      }
      list = std::move(lines);
      return;
    }
    RunFault("Cannot assign to " + name);
  }

  // Used for reading and writing. Null means that the base is not a list, and the callers report
  // that themselves; an index outside 0 to size - 1 fails here. list[0] and list.Strings[0] reach
  // the same item.
  std::string* ListItem(const TReportExprNode& node) {
    const TRef base = RefOf(*node.Args[0]);
    if (base.Kind != TRef::List && base.Kind != TRef::Strings) return nullptr;
    std::vector<std::string>& list = List(base.Handle);
    const V index = Eval(*node.Args[1]);
    At = node.Position;
    const int64_t i = index.AsInteger();
    if (i < 0 || i >= static_cast<int64_t>(list.size())) {
      RunFault("List index out of bounds (" + std::to_string(i) + ")");
    }
    return &list[static_cast<size_t>(i)];
  }

  V GetIndex(const TReportExprNode& node) {
    const TRef base = RefOf(*node.Args[0]);
    if (base.Kind == TRef::Pipeline) {
      const std::string field = Eval(*node.Args[1]).AsString();
      At = node.Position;
      V value;
      if (!PipelineNamed(base.Name).GetFieldValue(field, value)) RunFault("Field " + field + " not found");
      return value;
    }
    if (std::string* item = ListItem(node)) return *item;
    At = node.Position;
    RunFault("Cannot index this value");
  }

  V CallRegistered(const TReportExprNode& node, const TBinding& b) {
    std::vector<V> args;
    for (const auto& a : node.Args) args.push_back(Eval(*a));
    At = node.Position;
    std::unique_ptr<TReportFunction> function = Registry.Create(node.Name);
    if (!function) RunFault("Unknown function " + node.Name);
    // One slot more than there are parameters: with two of them the arguments are at 0 and 1 and
    // the result is read from 2.
    TReportParams params(static_cast<size_t>(b.ParamCount) + 1);
    for (size_t i = 0; i < args.size(); ++i) params.SetParamValue(static_cast<int>(i), args[i]);
    function->ExecuteFunction(params);
    return function->IsFunction() ? params.GetParamValue(b.ParamCount) : V();
  }

  V CallProc(const TReportExprNode& node, TProc& proc) {
    // The frame is filled while Current is still the caller's, so names in the arguments mean the
    // caller's variables.
    TFrame frame{&proc, std::vector<TSlot>(proc.Frame.size())};
    for (size_t i = 0; i < proc.Frame.size(); ++i) frame.Slots[i].Value = Initial(proc.Frame[i].Type);
    for (size_t i = 0; i < proc.ParamCount; ++i) {
      const TReportExprNode& a = *node.Args[i];
      if (proc.Frame[i].ByRef) {
        frame.Slots[i].Ref = &SlotOf(BindingOf(a));
      } else if (proc.Frame[i].Type == TType::List) {
        // Passes the handle, so the procedure works on the caller's list and not on a copy.
        frame.Slots[i].Value = RefOf(a).Handle;
      } else {
        At = a.Position;
        frame.Slots[i].Value = Coerce(proc.Frame[i].Type, Eval(a));
      }
    }
    // Evaluating the arguments has moved At; a fault about call depth should point at this call.
    At = node.Position;
    return Invoke(proc, frame);
  }

  V Invoke(TProc& proc, TFrame& frame) {
    if (Depth >= Owner.Limits.CallDepth) {
      RunFault("Calls nested deeper than " + std::to_string(Owner.Limits.CallDepth));
    }
    ++Depth;
    TFrame* outer = Current;
    TProc* outerProc = Running;
    Current = &frame;
    Running = &proc;
    // The returned flow is dropped, so Exit ends this procedure and not its caller. If Exec
    // throws, the lines below are skipped: Running then still names the procedure that failed,
    // which RunTop reports before it resets Current and Depth.
    Exec(*proc.Body);
    Current = outer;
    Running = outerProc;
    --Depth;
    return proc.ResultSlot >= 0 ? frame.Slots[static_cast<size_t>(proc.ResultSlot)].Value : V();
  }

  struct TRunNesting {
    explicit TRunNesting(TImpl& i) : I(i) {
      if (++I.Nesting > kMaxRunNesting) I.RunFault("The report code is nested too deeply");
    }
    ~TRunNesting() { --I.Nesting; }
    TImpl& I;
  };

  V Eval(const TReportExprNode& node) {
    TRunNesting nesting(*this);
    switch (node.Kind) {
      case TReportExprNode::Literal:
        return node.Value;
      case TReportExprNode::Unary: {
        V v = Eval(*node.Args[0]);
        // Set again after the operand, because evaluating it moves At, even into another module
        // when it calls a procedure.
        At = node.Position;
        return ReportUnaryOp(node.Op, v);
      }
      case TReportExprNode::Binary: {
        const K op = node.Op;
        V l = Eval(*node.Args[0]);
        // With a Boolean on the left, the right side is evaluated just when it can still change
        // the result: (x <> 0) and (y / x > 1) does not divide by zero. Other values go to
        // ReportBinaryOp with both sides evaluated.
        if ((op == K::And || op == K::Or) && l.Kind() == V::Boolean) {
          if (op == K::And && !l.AsBoolean()) return false;
          if (op == K::Or && l.AsBoolean()) return true;
          V r = Eval(*node.Args[1]);
          At = node.Position;
          return r.AsBoolean();
        }
        V r = Eval(*node.Args[1]);
        At = node.Position;
        return Checked(ReportBinaryOp(op, std::move(l), std::move(r)));
      }
      case TReportExprNode::Call: {
        const TBinding& b = BindingOf(node);
        switch (b.Kind) {
          case TBinding::Local: case TBinding::Global: return SlotOf(b).Value;
          case TBinding::Procedure:
            if (!b.Proc->IsFunction) {
              At = node.Position;
              RunFault(node.Name + " is a procedure and gives no value");
            }
            return CallProc(node, *b.Proc);
          case TBinding::Registered: return CallRegistered(node, b);
          case TBinding::Builtin: {
            std::vector<V> args;
            for (const auto& a : node.Args) args.push_back(Eval(*a));
            At = node.Position;
            return Checked(CallReportBuiltin(node.Name, args));
          }
          default:
            At = node.Position;
            RunFault(node.Name + " is an object, not a value");
        }
      }
      case TReportExprNode::Member:
        return GetMember(node);
      case TReportExprNode::Index:
        return GetIndex(node);
      case TReportExprNode::Field:
        break;
    }
    At = node.Position;
    RunFault("Value expected");
  }

  void Assign(const TReportExprNode& target, const V& value) {
    if (target.Kind == TReportExprNode::Call) {
      const TBinding& b = BindingOf(target);
      At = target.Position;
      SlotOf(b).Value = Coerce(TypeOf(b), value);
      return;
    }
    if (target.Kind == TReportExprNode::Member) return SetMember(target, value);
    if (std::string* item = ListItem(target)) {
      *item = value.ToText();
      return;
    }
    At = target.Position;
    RunFault("Cannot assign to this expression");
  }

  V AssignedValue(const TReportExprNode& target, const TReportExprNode& value) {
    // A TStringList variable takes a list (a new one or another variable's), not a value.
    if (target.Kind == TReportExprNode::Call) {
      const TBinding& b = BindingOf(target);
      if ((b.Kind == TBinding::Local || b.Kind == TBinding::Global) && TypeOf(b) == TType::List) {
        // RefOf does not know Create, so a new list is made through GetMember, which returns its
        // handle. Any other source gives up a copy of its handle, so after b := a both variables
        // stand for one list.
        if (value.Kind == TReportExprNode::Member && value.Args[0]->Kind == TReportExprNode::Call &&
            BindingOf(*value.Args[0]).Kind == TBinding::ListClass) {
          return GetMember(value);
        }
        const TRef r = RefOf(value);
        if (r.Kind != TRef::List) RunFault("A string list is needed");
        return r.Handle;
      }
    }
    return Eval(value);
  }

  TFlow Exec(const TStmt& s) {
    TRunNesting nesting(*this);
    At = s.Position;
    // An empty statement does nothing; the loop around it still counts each round.
    if (s.Kind != TStmt::Empty) Count();
    switch (s.Kind) {
      case TStmt::Empty:
        return TFlow::Normal;
      case TStmt::Assign: {
        const V value = AssignedValue(*s.Target, *s.Value);
        Assign(*s.Target, value);
        return TFlow::Normal;
      }
      case TStmt::Call:
        // Procedures go straight to CallProc, since Eval refuses a call that gives no value. The
        // result of a function called as a statement is dropped.
        if (s.Value->Kind == TReportExprNode::Call && BindingOf(*s.Value).Kind == TBinding::Procedure) {
          CallProc(*s.Value, *BindingOf(*s.Value).Proc);
        } else {
          Eval(*s.Value);
        }
        return TFlow::Normal;
      case TStmt::Compound:
        for (const auto& b : s.Body) {
          const TFlow f = Exec(*b);
          // Break, Continue and Exit leave the block at once and are handed up until a loop or the
          // procedure takes them.
          if (f != TFlow::Normal) return f;
        }
        return TFlow::Normal;
      case TStmt::If: {
        const V c = Eval(*s.Value);
        At = s.Value->Position;
        if (c.AsBoolean()) return Exec(*s.Body[0]);
        return s.Body.size() > 1 ? Exec(*s.Body[1]) : TFlow::Normal;
      }
      case TStmt::While:
        // Entering counts once and each finished round once more, so three rounds of an empty body
        // count 4 and an endless loop reaches the limit. Continue needs no test: it has ended the
        // body, and the loop goes on.
        for (;;) {
          const V c = Eval(*s.Value);
          At = s.Value->Position;
          if (!c.AsBoolean()) return TFlow::Normal;
          const TFlow f = Exec(*s.Body[0]);
          if (f == TFlow::Break) return TFlow::Normal;
          if (f == TFlow::Exit) return f;
          At = s.Position;
          Count();
        }
      case TStmt::Repeat:
        for (;;) {
          TFlow f = TFlow::Normal;
          for (const auto& b : s.Body) {
            f = Exec(*b);
            // Continue leaves the body here as well, but the until condition below is still
            // tested.
            if (f != TFlow::Normal) break;
          }
          if (f == TFlow::Break) return TFlow::Normal;
          if (f == TFlow::Exit) return f;
          const V c = Eval(*s.Value);
          At = s.Value->Position;
          if (c.AsBoolean()) return TFlow::Normal;
          At = s.Position;
          Count();
        }
      case TStmt::For: {
        const TBinding& b = BindingOf(*s.Target);
        if (TypeOf(b) != TType::Integer) {
          At = s.Target->Position;
          RunFault("The control variable of for must be an Integer");
        }
        // Both ends are evaluated once, so the body cannot change the number of rounds; assigning
        // to the control variable does not either, as it is set from i again. An empty range
        // leaves the variable as it was.
        const int64_t from = Eval(*s.Value).AsInteger();
        const int64_t to = Eval(*s.Limit).AsInteger();
        if (s.Down ? from < to : from > to) return TFlow::Normal;
        for (int64_t i = from;; s.Down ? --i : ++i) {
          SlotOf(b).Value = i;
          const TFlow f = Exec(*s.Body[0]);
          if (f == TFlow::Break) break;
          if (f == TFlow::Exit) return f;
          // Tested before i moves on, so a limit at the largest int64 ends the loop without
          // overflow. For 1 to 3 the body sees 1, 2 and 3.
          if (i == to) break;
          At = s.Position;
          Count();
        }
        return TFlow::Normal;
      }
      case TStmt::Case: {
        // The selector is evaluated once, and labels in order until one matches. For 3..5 the
        // value 4 passes both comparisons, while a range written backwards, such as 5..3, matches
        // nothing.
        const V selector = Eval(*s.Value);
        for (const TCaseArm& arm : s.Arms) {
          for (const auto& [from, to] : arm.Labels) {
            const V low = Eval(*from);
            At = from->Position;
            bool hit;
            if (to) {
              const V high = Eval(*to);
              hit = ReportBinaryOp(K::GreaterEqual, selector, low).AsBoolean() &&
                    ReportBinaryOp(K::LessEqual, selector, high).AsBoolean();
            } else {
              hit = ReportBinaryOp(K::Equal, selector, low).AsBoolean();
            }
            if (hit) return Exec(*arm.Body);
          }
        }
        for (const auto& b : s.Body) {
          const TFlow f = Exec(*b);
          if (f != TFlow::Normal) return f;
        }
        return TFlow::Normal;
      }
      case TStmt::Break:
        return TFlow::Break;
      case TStmt::Continue:
        return TFlow::Continue;
      case TStmt::Exit:
        return TFlow::Exit;
    }
    return TFlow::Normal;
  }

  // Runs a procedure from outside; faults come back with the handler's name, line and column.
  void RunTop(TProc& proc, const std::vector<TReportVariant*>& args) {
    if (args.size() != proc.ParamCount) {
      throw EReportError(proc.Name + " takes " + std::to_string(proc.ParamCount) + " argument(s)");
    }
    // Var arguments work on these slots and are copied back after the run, so a fault leaves the
    // caller's values as they were. The pointers in args must not be null.
    std::vector<TSlot> outside(args.size());
    TFrame frame{&proc, std::vector<TSlot>(proc.Frame.size())};
    for (size_t i = 0; i < proc.Frame.size(); ++i) frame.Slots[i].Value = Initial(proc.Frame[i].Type);
    for (size_t i = 0; i < args.size(); ++i) {
      if (proc.Frame[i].ByRef) {
        outside[i].Value = *args[i];
        frame.Slots[i].Ref = &outside[i];
      } else {
        frame.Slots[i].Value = *args[i];
      }
    }
    Depth = 0;
    Nesting = 0;
    Current = nullptr;
    Running = &proc;
    At = proc.Position;
    try {
      Invoke(proc, frame);
    } catch (const EReportError& e) {
      int line = 1, column = 1;
      // Running is the innermost procedure reached, so the message may name a helper and not the
      // handler that was fired.
      const TProc& where = Running != nullptr ? *Running : proc;
      Modules[where.Module].Position(At, line, column);
      Current = nullptr;
      Depth = 0;
      throw EReportCodeError(e.what(), line, column, where.Name);
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (proc.Frame[i].ByRef) *args[i] = outside[i].Value;
    }
  }
};

// Compiling belongs to construction, so an object that exists is ready to run. root is kept by
// reference and must outlive it.
TReportCode::TReportCode(TReportObject& root, const TReportFunctionRegistry& registry)
    : FImpl(std::make_unique<TImpl>(*this, root, registry)) {
  FImpl->Compile();
}

TReportCode::~TReportCode() = default;

// Looks at the template without compiling. Loaded modules count too, and so does a text of blanks
// or comments.
bool TReportCode::HasCode(const TReportObject& root) {
  for (const auto& child : root.Children) {
    if (!ReportSameName(child->ClassName, "TCodeModule")) continue;
    const TReportValue* code = child->Value("Code");
    if (code != nullptr && !code->Text.empty()) return true;
  }
  return false;
}

bool TReportCode::HasHandler(const TReportObject& object, const std::string& event) const {
  // Objects are matched by address, so this must be the object from the tree given to the
  // constructor; a copy of it has no handlers.
  auto it = FImpl->Handlers.find(&object);
  return it != FImpl->Handlers.end() && it->second.count(Lower(event)) != 0;
}

bool TReportCode::Fire(const TReportObject& object, const std::string& event, TReportVariant* varParam) {
  auto it = FImpl->Handlers.find(&object);
  if (it == FImpl->Handlers.end()) return false;
  auto h = it->second.find(Lower(event));
  if (h == it->second.end()) return false;
  std::vector<TReportVariant*> args;
  if (h->second->ParamCount == 1) args.push_back(varParam);
  // Stands in when the handler has a parameter but the caller passed none. What the handler stores
  // in it is lost.
  TReportVariant none;
  if (h->second->ParamCount == 1 && varParam == nullptr) args[0] = &none;
  FImpl->RunTop(*h->second, args);
  return true;
}

// Finds routines of all modules, whether or not they are handlers. A function may be called, but
// its result is not handed out.
void TReportCode::Call(const std::string& procedure, const std::vector<TReportVariant*>& args) {
  auto it = FImpl->ProcsByName.find(Lower(procedure));
  if (it == FImpl->ProcsByName.end()) throw EReportError("The report code has no procedure " + procedure);
  FImpl->RunTop(*it->second, args);
}

int64_t TReportCode::StatementsRun() const { return FImpl->Statements; }

// In the order of declaration, module by module.
std::vector<std::string> TReportCode::ProcedureNames() const {
  std::vector<std::string> names;
  for (const auto& p : FImpl->Procs) names.push_back(p->Name);
  return names;
}

}  // namespace norvex
