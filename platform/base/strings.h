#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvex {

// A list of UTF-8 lines. Text joins the lines with CR LF (each line ends with one); setting Text splits at
// CR LF, LF or CR. OnChange runs after every change, or once at the end of an update bracket in which
// something changed.
class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings() = default;

  int Count() const { return static_cast<int>(FLines.size()); }
  // An index outside 0..Count()-1 raises norvex::Exception ("List index out of bounds (n)").
  const std::string& Strings(int index) const;
  void Put(int index, const std::string& line);
  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Clear();
  // The first line equal to text ignoring case (locale 0), or -1.
  int IndexOf(const std::string& text) const;

  std::string Text() const;
  void SetText(const std::string& text);
  void Assign(const TStrings& source);

  void BeginUpdate();
  void EndUpdate();

  std::function<void(TStrings&)> OnChange;

 protected:
  virtual void Changed();

 private:
  void CheckIndex(int index, bool allowEnd) const;

  std::vector<std::string> FLines;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

// The concrete list.
class TStringList : public TStrings {};

}  // namespace norvex
