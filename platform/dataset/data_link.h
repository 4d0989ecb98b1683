#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/component.h"
#include "platform/dataset/dataset_types.h"

namespace norvex {

class TDataSet;
class TDataLink;
class TField;

// Connects links to one data set. Links attach to the source, the source to the data set; either side may be
// changed or destroyed first.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Refuses "Circular data links are not allowed" when the data set leads back to a data set that this source
  // masters.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TDataSetState State() const;

 private:
  friend class TDataLink;
  friend class TDataSet;
  void NotifyLinks(TDataEvent event, intptr_t info);

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FLinks;  // not owned
  bool FEnabled = true;
};

// One consumer of a data set: a window of BufferCount records of the data set's buffers, its active row, and
// the notices of the data set's changes. Subclasses override the notices they care for.
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The link is active while its source is enabled and the data set open.
  bool Active() const { return FActive; }
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int value);
  // Row of the data set's current record within this link's window; 0 while inactive.
  int ActiveRecord() const;
  // Records of the data set's window that fall in this link's window.
  int RecordCount() const;
  bool Editing() const { return FEditing; }

 protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // `distance`: rows by which this link's first record moved (positive: towards the end).
  virtual void DataSetScrolled(int distance) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) {}
  virtual void UpdateData() {}
  virtual void EditingChanged() {}
  virtual void CheckBrowseMode() {}
  // The data set that this link drives as a detail, if any (for the circular-link check).
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 private:
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;  // slot of the data set's window where this link's window starts
  bool FActive = false;
  bool FEditing = false;
};

// A link that a detail data set uses to follow its master: the master's fields named in FieldNames are
// resolved when the link becomes active; OnMasterChange runs when the master's record (or one of those fields)
// changes while active and OnMasterDisable when the link goes inactive.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}

  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;
  TDataSet* GetDetailDataSet() const override { return FDetail; }

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

// A link through which a detail data set follows its master; the subclass says which data set it drives.
class TDetailDataLink : public TDataLink {
 protected:
  TDataSet* GetDetailDataSet() const override = 0;
};

}  // namespace norvex
