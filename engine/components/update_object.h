#pragma once

#include "platform/base/component.h"
#include "platform/base/strings.h"
#include "platform/dataset/provider.h"

namespace norvex {

class TNORVEXDataSet;

// Supplies the SQL with which a data set applies one kind of change to a record for a data provider. The
// data set links itself through SetDataSet when the object becomes its UpdateObject and unlinks it again; an
// object serves one data set at a time. This system has no concrete kind: programs derive their own.
class TNORVEXDataSetUpdateObject : public TComponent {
 public:
  explicit TNORVEXDataSetUpdateObject(TComponent* owner) : TComponent(owner) {}

  virtual TNORVEXDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TNORVEXDataSet* value) = 0;
  virtual void Apply(TUpdateKind updateKind) = 0;
  // The SQL for a kind of change; parameters named like a field take its new value, "OLD_" and a field name
  // its old value.
  virtual TStrings& GetSQL(TUpdateKind updateKind) = 0;
};

}  // namespace norvex
