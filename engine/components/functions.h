#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/function_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/engine_callbacks.h"
#include "platform/base/collection.h"
#include "platform/base/component.h"
#include "platform/base/field_type.h"

namespace norvex {

class TNORVEXFunction;

// The declared type of one parameter of a custom function. Changes need an inactive engine.
class TNORVEXFunctionParam : public TCollectionItem {
 public:
  explicit TNORVEXFunctionParam(TCollection* collection) : TCollectionItem(collection) {}

  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value);
  bool IsEqual(const TNORVEXFunctionParam& other) const { return FDataType == other.FDataType; }
  void Assign(const TCollectionItem& source) override;
  TNORVEXNativeDataType GetNativeDataType() const;
  TNORVEXNativeSubType GetNativeSubType() const;

 private:
  TFieldType FDataType = ftUnknown;
};

class TNORVEXFunctionParams : public TCollection {
 public:
  explicit TNORVEXFunctionParams(TNORVEXFunction* owner);

  TNORVEXFunction* GetOwner() const { return FOwner; }
  TNORVEXFunctionParam* Items(int index) const { return static_cast<TNORVEXFunctionParam*>(GetItem(index)); }
  void Assign(const TCollection& source) override;
  TNORVEXFunctionParam* CreateFunctionParam(TFieldType dataType);
  bool IsEqual(const TNORVEXFunctionParams& other) const;

 private:
  TNORVEXFunction* FOwner;
};

// One declared custom function. Several items of one name share the first one's name and result type (the
// same-name reference); each keeps its own parameter list.
class TNORVEXFunction : public TCollectionItem {
 public:
  explicit TNORVEXFunction(TCollection* collection);
  ~TNORVEXFunction() override;

  // The first item of the list with this item's name, or the item itself.
  TNORVEXFunction* FunctionRef();
  TFieldType ResultType();
  void SetResultType(TFieldType value);
  std::string Name();
  void SetName(const std::string& value);
  TNORVEXFunctionParams& Params() const { return *FFunctionParams; }
  void SetFunctionParamsList(const TNORVEXFunctionParams& value);
  // Same name (exactly) and same result type; the parameters are not compared.
  bool IsEqual(TNORVEXFunction& other);
  void Assign(const TCollectionItem& source) override;
  std::string GetDisplayName() const override;
  TNORVEXNativeDataType GetNativeResultType();
  TNORVEXNativeSubType GetNativeResultSubType();

 private:
  friend class TNORVEXFunctions;
  TNORVEXFunction* FFunctionRef = nullptr;
  std::string FName;
  TFieldType FResultType = ftUnknown;
  std::unique_ptr<TNORVEXFunctionParams> FFunctionParams;
};

// The declared custom functions, handed to the engine as definitions when it is activated.
class TNORVEXFunctions : public TCollection {
 public:
  explicit TNORVEXFunctions(TComponent* owner);

  TComponent* GetOwner() const { return FOwner; }
  // The same-name reference of item index.
  TNORVEXFunction* Items(int index) const;
  void Assign(const TCollection& source) override;
  TNORVEXFunction* CreateFunction(TFieldType resultType, const std::string& functionName);
  bool IsEqual(const TNORVEXFunctions& other) const;
  // The first item of that name ignoring case, or null.
  TNORVEXFunction* FindFunction(const std::string& name) const;
  // FindFunction, raising "Function '%s' not found".
  TNORVEXFunction* FunctionByName(const std::string& name) const;
  // Builds one definition per item into the slots and returns their count. A result or parameter type without
  // a native type, more functions than slots or more parameters than a definition holds raise EDatabaseError.
  uint16_t GetNativeBuffer(TNORVEXFunctionDefinitions& definitions) const;

 protected:
  void Update(TCollectionItem* item) override;
  void ItemsChanged() override;

 private:
  void ClearReferences();
  TComponent* FOwner;
};

}  // namespace norvex
