/*
 * Holds a report template as a tree of objects with named properties, and passes it to the binary
 * and text forms for saving and loading. Class defaults enter in two ways: they are copied into an
 * object made by class name, and Value falls back to them when a property is absent. Lookups by
 * name go through ReportSameName and ignore case. Loading puts a new root in place, so pointers
 * and references into the old tree must not be used afterwards.
 */
#include "platform/report/template_model.h"

#include <cstring>

#include "platform/report/binary_form.h"
#include "platform/report/class_registry.h"
#include "platform/report/text_form.h"

namespace norvex {

// Folds only the letters a to z, independent of the locale. Bytes above 127 must match exactly, so
// accented letters in different case are different names.
bool ReportSameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

TReportValue TReportValue::Int(int64_t value) {
  TReportValue v;
  v.Kind = TReportValueKind::Integer;
  v.Integer = value;
  return v;
}

TReportValue TReportValue::Float(double value) {
  TReportValue v;
  v.Kind = TReportValueKind::Double;
  v.Double = value;
  return v;
}

TReportValue TReportValue::Str(std::string value) {
  TReportValue v;
  v.Kind = TReportValueKind::String;
  v.Text = std::move(value);
  return v;
}

TReportValue TReportValue::Ident(std::string value) {
  TReportValue v;
  v.Kind = TReportValueKind::Identifier;
  v.Text = std::move(value);
  return v;
}

TReportValue TReportValue::Bool(bool value) {
  TReportValue v;
  // The truth value lives in the kind alone; no other field is set for it.
  v.Kind = value ? TReportValueKind::True : TReportValueKind::False;
  return v;
}

TReportValue TReportValue::SetOf(std::vector<std::string> names) {
  TReportValue v;
  v.Kind = TReportValueKind::Set;
  // The names of a set are kept as identifier values in Items, the same place a list uses for its
  // items.
  for (std::string& n : names) v.Items.push_back(Ident(std::move(n)));
  return v;
}

TReportValue TReportValue::ListOf(std::vector<TReportValue> items) {
  TReportValue v;
  v.Kind = TReportValueKind::List;
  v.Items = std::move(items);
  return v;
}

TReportValue TReportValue::Binary(std::string bytes) {
  TReportValue v;
  v.Kind = TReportValueKind::Bytes;
  // Bytes share the Text field with strings and identifiers, so only the kind tells them apart.
  v.Text = std::move(bytes);
  return v;
}

bool operator==(const TReportValue& a, const TReportValue& b) {
  // There is no conversion between kinds: the integer 1 and the double 1.0 are different values.
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case TReportValueKind::Integer:
      return a.Integer == b.Integer;
    case TReportValueKind::Double:
      // Compares the bits, so 0.0 and -0.0 differ, while a NaN equals another with the same bits.
      // With == a template holding a NaN would never equal its own copy.
      return std::memcmp(&a.Double, &b.Double, sizeof(double)) == 0;
    case TReportValueKind::String:
    case TReportValueKind::Identifier:
    case TReportValueKind::Bytes:
      return a.Text == b.Text;
    case TReportValueKind::False:
    case TReportValueKind::True:
      return true;
    case TReportValueKind::Set:
    case TReportValueKind::List:
      // The order counts for sets too: a set of a, b differs from one of b, a.
      return a.Items == b.Items;
  }
  return false;
}

const TReportProperty* TReportObject::FindProperty(const std::string& name) const {
  for (const TReportProperty& p : Properties) {
    if (ReportSameName(p.Name, name)) return &p;
  }
  return nullptr;
}

const TReportValue* TReportObject::Value(const std::string& name) const {
  // The object's own property wins over the class default. The pointer leads into the object or
  // the registry and is not the caller's to free; one into the object does not outlast a removal
  // or an added property.
  if (const TReportProperty* p = FindProperty(name)) return &p->Value;
  if (const TReportClassInfo* info = TReportClassRegistry::Instance().Find(ClassName)) return info->Default(name);
  return nullptr;
}

void TReportObject::SetValue(const std::string& name, TReportValue value) {
  for (TReportProperty& p : Properties) {
    if (ReportSameName(p.Name, name)) {
      // A property that exists keeps its place and its spelling: setting "CAPTION" changes the
      // value of "Caption". Only a new name is added at the end.
      p.Value = std::move(value);
      return;
    }
  }
  Properties.push_back({name, std::move(value)});
}

// Answers false when there was nothing to remove. Afterwards Value may still give a result, namely
// the default of the class.
bool TReportObject::RemoveProperty(const std::string& name) {
  for (auto it = Properties.begin(); it != Properties.end(); ++it) {
    if (ReportSameName(it->Name, name)) {
      Properties.erase(it);
      return true;
    }
  }
  return false;
}

// Takes ownership of the child, which must not be null, as it is dereferenced at once. The
// reference stays good while more children are added, because the list moves only the pointers. No
// defaults are filled in here.
TReportObject& TReportObject::AddChild(std::unique_ptr<TReportObject> child) {
  Children.push_back(std::move(child));
  return *Children.back();
}

TReportObject& TReportObject::AddChild(const std::string& className, const std::string& name) {
  auto child = std::make_unique<TReportObject>(className, name);
  if (const TReportClassInfo* info = TReportClassRegistry::Instance().Find(className)) {
    // A copy, so later changes to the child leave the registry's defaults as they are.
    child->Properties = info->Defaults;
  }
  return AddChild(std::move(child));
}

// Looks at the object itself, then at its children in depth, and gives the first match. With
// duplicate names the earlier one in this order wins, and an empty name finds the first object
// without one.
TReportObject* TReportObject::FindObject(const std::string& name) {
  if (ReportSameName(Name, name)) return this;
  for (auto& child : Children) {
    if (TReportObject* found = child->FindObject(name)) return found;
  }
  return nullptr;
}

std::unique_ptr<TReportObject> TReportObject::Clone() const {
  auto copy = std::make_unique<TReportObject>(ClassName, Name);
  // Replaces the whole property list and adds no class defaults, so a property removed from the
  // original stays absent in the copy.
  copy->Properties = Properties;
  for (const auto& child : Children) copy->Children.push_back(child->Clone());
  return copy;
}

bool TReportObject::SameAs(const TReportObject& other) const {
  // Class and object names must match in case as well, unlike in lookups. Properties and children
  // are compared in order, so the same children in another order make the trees differ.
  if (ClassName != other.ClassName || Name != other.Name || Properties != other.Properties ||
      Children.size() != other.Children.size()) {
    return false;
  }
  for (size_t i = 0; i < Children.size(); ++i) {
    if (!Children[i]->SameAs(*other.Children[i])) return false;
  }
  return true;
}

TReportTemplate::TReportTemplate(const std::string& rootClass, const std::string& rootName)
    : FRoot(std::make_unique<TReportObject>(rootClass, rootName)) {
  if (const TReportClassInfo* info = TReportClassRegistry::Instance().Find(rootClass)) {
    FRoot->Properties = info->Defaults;
  }
}

void TReportTemplate::SetRoot(std::unique_ptr<TReportObject> root) {
  // A null root is ignored and the old one kept, since the other methods dereference FRoot without
  // a check.
  if (root) FRoot = std::move(root);
}

TReportTemplateKind TReportTemplate::Kind() const {
  const TReportClassInfo* info = TReportClassRegistry::Instance().Find(FRoot->ClassName);
  // A root class that is unknown, or registered without a root kind, counts as a report and so
  // gets the extension "rtm".
  return info && info->RootKind ? *info->RootKind : TReportTemplateKind::Report;
}

std::string TReportTemplate::Extension() const {
  switch (Kind()) {
    case TReportTemplateKind::CodeModule:
      return "ctm";
    case TReportTemplateKind::DataModule:
      return "dtm";
    case TReportTemplateKind::Report:
      break;
  }
  return "rtm";
}

std::string TReportTemplate::SaveToBinary() const { return WriteObjectBinary(*FRoot); }

std::string TReportTemplate::SaveToStored() const {
  std::string bytes = WriteObjectBinary(*FRoot);
  // The stored form is the binary form with one zero byte after it.
  bytes.push_back('\0');
  return bytes;
}

// The new tree is read in full before it is assigned, so if reading throws, the template keeps its
// old root. LoadFromText works the same way.
void TReportTemplate::LoadFromBinary(const std::string& bytes) { FRoot = ReadObjectBinary(bytes); }

std::string TReportTemplate::SaveToText() const { return WriteObjectText(*FRoot); }

void TReportTemplate::LoadFromText(const std::string& text) { FRoot = ReadObjectText(text); }

void TReportTemplate::FreeCodeModules() {
  auto& children = FRoot->Children;
  // Removes direct children of the root only; a code module deeper in the tree stays, and so does
  // the root if it is one. Pointers to the removed objects become invalid.
  std::erase_if(children, [](const std::unique_ptr<TReportObject>& c) {
    return ReportSameName(c->ClassName, "TCodeModule");
  });
}

}  // namespace norvex
