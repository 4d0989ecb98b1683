#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/report/template_model.h"

namespace norvex {

// What the report platform knows of one class of template object: its properties with their defaults, and
// for the classes that can be the root of a template, the kind and file extension of such a template.
struct TReportClassInfo {
  std::string ClassName;
  std::optional<TReportTemplateKind> RootKind;
  std::string Extension;  // "rtm", "ctm", "dtm" for root classes
  std::vector<TReportProperty> Defaults;
  // Properties report code may read and set besides Visible, Caption, Text and the font.
  std::vector<std::string> CodeVisible;

  const TReportValue* Default(const std::string& name) const;
};

// The one description of the platform's classes, shared by every template and every user. Sizes and positions
// are in micrometres. Names compare ignoring case. Classes it does not list still load, save and keep their
// properties; they merely have no defaults.
class TReportClassRegistry {
 public:
  static const TReportClassRegistry& Instance();

  const TReportClassInfo* Find(const std::string& className) const;
  const std::vector<TReportClassInfo>& Classes() const { return FClasses; }

 private:
  TReportClassRegistry();
  std::vector<TReportClassInfo> FClasses;
};

}  // namespace norvex
