// Parameters holding the records of a table or a query as the engine's record stream.

#include "engine/components/dataset.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table_component.h"

namespace norvex {

void TNORVEXParam::Assign(TNORVEXTable& source) { AssignDataSet(source); }

void TNORVEXParam::AssignTo(TNORVEXTable& dest) const { AssignToDataSet(dest); }

void TNORVEXParam::Assign(TNORVEXQuery& source) { AssignDataSet(source); }

void TNORVEXParam::AssignTo(TNORVEXQuery& dest) const { AssignToDataSet(dest); }

void TNORVEXParam::AssignDataSet(TNORVEXDataSet& source) {
  TMemoryStream stream;
  source.SaveToStream(stream);
  LoadFromStream(stream, ftBlob);
}

void TNORVEXParam::AssignToDataSet(TNORVEXDataSet& dest) const {
  TMemoryStream stream;
  SaveToStream(stream);
  dest.LoadFromStream(stream);
}

}  // namespace norvex
