/*
 * Resolves a pipeline name to field names, asking the template's data views first and
 * FindReportPipeline second. The first data view that matches decides the answer, even when that
 * answer is an empty list. Only direct children of the template's root are looked at.
 */
#include "platform/report/widgets/pipeline_fields.h"

#include "platform/base/code_page.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/data_view.h"
#include "platform/report/template_model.h"

namespace norvex {

std::vector<std::string> ReportPipelineFieldNames(const TReportTemplate& report,
                                                  const TReportDataDictionary& dictionary,
                                                  const std::string& pipeline) {
  std::vector<std::string> names;
  for (const auto& child : report.Root().Children) {
    if (!ReportSameName(child->ClassName, "TDataView")) continue;
    const TDataView view = TDataView::FromObject(*child, dictionary);
    if (!ReportSameName(UTF8ToAnsi(view.PipelineName), pipeline)) continue;
    // The empty list is final here: a published pipeline of the same name is not tried.
    if (view.SQLEdited) return names;
    for (const TDataViewField& f : view.Fields) names.push_back(UTF8ToAnsi(f.Field));
    if (view.Fields.empty()) {
      // Rows come table by table in the view's order, so a name that two tables share appears
      // twice.
      for (const std::string& table : view.Tables) {
        for (const TDictionaryFieldRow& row : dictionary.Fields) {
          if (ReportSameName(row.TableName, table)) names.push_back(UTF8ToAnsi(row.FieldName));
        }
      }
    }
    return names;
  }
  if (auto* memory = dynamic_cast<TMemoryPipeline*>(FindReportPipeline(pipeline))) {
    for (const TMemoryPipeline::TColumn& column : memory->Columns()) names.push_back(column.Name);
  }
  return names;
}

}  // namespace norvex
