#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvex {

// Names of classes, objects, properties and functions compare ignoring the case of ASCII letters.
bool ReportSameName(const std::string& a, const std::string& b);

// The kinds of value a template property holds, by the tag they carry in the binary form.
enum class TReportValueKind : uint8_t {
  Integer = 1,     // signed 64-bit
  Double = 2,
  String = 3,      // 8-bit Windows-1252 text
  Identifier = 4,  // an enumeration value or a reference by name
  False = 5,
  True = 6,
  Set = 7,         // a set of identifiers
  List = 8,        // values in order
  Bytes = 9,       // binary data
};

// One property value. Text holds the string, the identifier or the bytes; Items the set's identifiers (as
// Identifier values) or the list's values.
struct TReportValue {
  TReportValueKind Kind = TReportValueKind::Integer;
  int64_t Integer = 0;
  double Double = 0;
  std::string Text;
  std::vector<TReportValue> Items;

  static TReportValue Int(int64_t value);
  static TReportValue Float(double value);
  static TReportValue Str(std::string value);
  static TReportValue Ident(std::string value);
  static TReportValue Bool(bool value);
  static TReportValue SetOf(std::vector<std::string> names);
  static TReportValue ListOf(std::vector<TReportValue> items);
  static TReportValue Binary(std::string bytes);

  bool IsBoolean() const { return Kind == TReportValueKind::False || Kind == TReportValueKind::True; }
  bool AsBoolean() const { return Kind == TReportValueKind::True; }

  // Same kind and same value; doubles compare by their bits, so -0.0 differs from 0.0.
  friend bool operator==(const TReportValue& a, const TReportValue& b);
};

struct TReportProperty {
  std::string Name;
  TReportValue Value;
  friend bool operator==(const TReportProperty&, const TReportProperty&) = default;
};

// One object of a template: its class, its name, its properties in the order they were set and its children.
// An object keeps every property it was given, also those its class does not describe, so that templates of
// other designers pass through unchanged.
class TReportObject {
 public:
  TReportObject() = default;
  TReportObject(std::string className, std::string name) : ClassName(std::move(className)), Name(std::move(name)) {}

  std::string ClassName;
  std::string Name;
  std::vector<TReportProperty> Properties;
  std::vector<std::unique_ptr<TReportObject>> Children;

  // The property of that name (ignoring case), or nullptr.
  const TReportProperty* FindProperty(const std::string& name) const;
  // The property's value, or the default the class registry gives, or nullptr when neither exists.
  const TReportValue* Value(const std::string& name) const;
  // Sets a property in place, or adds it at the end.
  void SetValue(const std::string& name, TReportValue value);
  bool RemoveProperty(const std::string& name);

  TReportObject& AddChild(std::unique_ptr<TReportObject> child);
  // A new child of a registered class with its class's defaults set (an unknown class gets none).
  TReportObject& AddChild(const std::string& className, const std::string& name);
  // The first object of that name (ignoring case) in this subtree, this object included.
  TReportObject* FindObject(const std::string& name);

  std::unique_ptr<TReportObject> Clone() const;
  // Same class, name, properties and children.
  bool SameAs(const TReportObject& other) const;
};

// What a template holds, given by the class of its root object.
enum class TReportTemplateKind : uint8_t { Report, CodeModule, DataModule };

// A report template: one root object whose class gives the kind of template and its file extension
// ("rtm", "ctm", "dtm").
class TReportTemplate {
 public:
  // A new template of a root class ("TReport", "TCodeModule" or "TDataModule") with its defaults.
  explicit TReportTemplate(const std::string& rootClass = "TReport", const std::string& rootName = {});

  TReportObject& Root() { return *FRoot; }
  const TReportObject& Root() const { return *FRoot; }
  void SetRoot(std::unique_ptr<TReportObject> root);

  // The kind and extension by the root's class; a root of another class counts as a report.
  TReportTemplateKind Kind() const;
  std::string Extension() const;

  // The binary object stream without the end byte, and the stored form (the stream and one byte 0).
  std::string SaveToBinary() const;
  std::string SaveToStored() const;
  // Reads a stream with or without its end byte (EReportStreamError when malformed).
  void LoadFromBinary(const std::string& bytes);
  std::string SaveToText() const;
  void LoadFromText(const std::string& text);

  // Removes the code modules among the root's children (the report's code).
  void FreeCodeModules();

 private:
  std::unique_ptr<TReportObject> FRoot;
};

}  // namespace norvex
