#pragma once

#include <QTableWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/report/widgets/design_view.h"

namespace norvex {

class TReportObject;
struct TReportValue;

// The properties of the selected components, bands or report, from the class registry, one row each with an
// editor: text, number, length in the report's units, boolean, choice, font (the font dialog), colour (the
// colour dialog), data field (the fields of the component's pipeline) and expression. With several selected
// it shows the properties their classes share, a value only where all agree, and an edit sets it on all of
// them.
class TReportDesignInspector : public QTableWidget {
 public:
  explicit TReportDesignInspector(QWidget* parent = nullptr);

  void SetObjects(std::vector<TReportObject*> objects, TDesignUnits units, const std::string& reportPipeline);

  // The property names shown, in row order.
  std::vector<std::string> Rows() const;
  // The editor of a row, or nullptr.
  QWidget* Editor(const std::string& property) const;

  // Applies an edit: caption for the undo stack, and the change made to each selected component.
  std::function<void(const QString& caption, const std::function<void(TReportObject&)>& change)> OnEdit;
  // Renames the one selected object; false when the name was refused (the row shows the old name again).
  std::function<bool(const std::string& name)> OnRename;
  // The field names of a pipeline, for the data field editor.
  std::function<std::vector<std::string>(const std::string& pipeline)> FieldsOf;

 private:
  void AddRow(const std::string& name, QWidget* editor);
  void AddProperty(const std::string& name);
  void Edit(const std::string& caption, std::function<void(TReportObject&)> change);
  // The value all selected agree on, or nullptr.
  const TReportValue* Shared(const std::string& name) const;

  std::vector<TReportObject*> FObjects;
  TDesignUnits FUnits = TDesignUnits::Inches;
  std::string FReportPipeline;
  std::vector<std::string> FRows;
  std::vector<std::string> FClasses;
  // Per row that shows a value, what reads it again (rows without a value have none).
  std::vector<std::function<void()>> FRefresh;
  size_t FShown = 0;  // the refreshers run once as their rows were added
};

// A length in µm as the report's units show it ("1.000" inches, "25.40" mm) and back; nullopt when the text is
// no number.
std::string LengthText(int64_t um, TDesignUnits units);
std::optional<int64_t> ParseLength(const std::string& text, TDesignUnits units);

}  // namespace norvex
