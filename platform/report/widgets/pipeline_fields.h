#pragma once

#include <string>
#include <vector>

namespace norvex {

class TReportDataDictionary;
class TReportTemplate;

// The field names a designer offers for a pipeline name (compared without case): the columns of the template's
// data view reading into that pipeline (every field the dictionary has for its tables when it selects all
// columns; none when its SQL was typed), else the columns of a published in-memory pipeline ("BoxLabelData").
// Unknown names give none.
std::vector<std::string> ReportPipelineFieldNames(const TReportTemplate& report,
                                                  const TReportDataDictionary& dictionary,
                                                  const std::string& pipeline);

}  // namespace norvex
