/*
 * Holds the program's single services object and passes requests on to whatever has been
 * registered with it. Centres are looked up by title, status text and captions go to widgets,
 * action lists go to an installed procedure, and program options go to the data module. A missing
 * widget, procedure or centre makes a call do nothing, while a missing data module raises. The
 * business day is worked out from the server's clock and the stored options, and may be written
 * back.
 */
#include "hq/application_services.h"

#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <memory>

#include "engine/foundation/exceptions.h"
#include "hq/data_module.h"

namespace norvex {

namespace {

// Refuses creation except from ApplicationServices().
bool gRefuseCreation = true;
// Null before the first ApplicationServices() call and again after FreeApplicationServices().
std::unique_ptr<TvxApplicationServices> gServices;

// Changes only the ASCII letters A to Z, whatever the locale. Other bytes pass unchanged, so
// accented letters match only in the same case.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// make_unique calls this from outside the class, so it has to be public and the flag turns other
// callers away. Throwing here leaves gServices as it was.
TvxApplicationServices::TvxApplicationServices() {
  if (gRefuseCreation) {
    if (gServices) throw Exception("TvxApplicationServices class already initialized.");
    throw Exception("Call the ApplicationServices function to reference this class.");
  }
}

TvxApplicationServices::~TvxApplicationServices() = default;

TvxApplicationServices& ApplicationServices() {
  if (!gServices) {
    gRefuseCreation = false;
    try {
      gServices = std::make_unique<TvxApplicationServices>();
    } catch (...) {
      // The flag must be set again on failure too, or a later direct construction would be let
      // through.
      gRefuseCreation = true;
      throw;
    }
    gRefuseCreation = true;
  }
  return *gServices;
}

TvxApplicationServices* ExistingApplicationServices() { return gServices.get(); }

// References obtained earlier from ApplicationServices() are invalid after this.
void FreeApplicationServices() { gServices.reset(); }

// Stores the bare pointer without taking ownership, so a centre must be removed before it is
// destroyed. Adding one twice lists it twice, and RemoveAppCenter takes out both entries.
void TvxApplicationServices::AddAppCenter(ICustomCenterPlugin* center) { FAppCenterList.push_back(center); }

void TvxApplicationServices::RemoveAppCenter(ICustomCenterPlugin* center) {
  FAppCenterList.erase(std::remove(FAppCenterList.begin(), FAppCenterList.end(), center), FAppCenterList.end());
}

// Asks each centre for its title at every search, so a changed title counts at once. With equal
// titles the one registered first wins.
ICustomCenterPlugin* TvxApplicationServices::Find(const std::string& centerName) const {
  const std::string name = Lower(centerName);
  for (ICustomCenterPlugin* center : FAppCenterList)
    if (center != nullptr && Lower(center->GetCenterTitle()) == name) return center;
  return nullptr;
}

void TvxApplicationServices::GoToCenter(const std::string& centerName, const std::string& findValue,
                                        const std::string& findField) {
  ICustomCenterPlugin* center = Find(centerName);
  if (center == nullptr) return;
  // The find value goes in before the centre is shown, so it is already there when the centre
  // comes up.
  center->PassFindInfomation(findValue, findField);
  center->ShowCurrentChild(nullptr);
}

void TvxApplicationServices::CenterVisible(const std::string& centerName, bool visible) {
  if (ICustomCenterPlugin* center = Find(centerName)) center->SetCenterVisible(visible);
}

void TvxApplicationServices::SetStatusBarText(const std::string& text) {
  if (FStatusBar == nullptr) return;
  // The first panel is the status bar's first label.
  if (auto* panel = FStatusBar->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    panel->setText(QString::fromStdString(text));
  else FStatusBar->showMessage(QString::fromStdString(text));
}

void TvxApplicationServices::SetCenterCaption(const std::string& text) {
  if (FCenterLabel != nullptr) FCenterLabel->setText(QString::fromStdString(text));
}

std::string TvxApplicationServices::GetCenterCaption() const {
  return FCenterLabel != nullptr ? FCenterLabel->text().toStdString() : std::string();
}

// A null list is passed on like any other; only a missing procedure stops the call.
void TvxApplicationServices::SetCenterActions(TActionList* actions) {
  if (FSetActionProc) FSetActionProc(actions);
}

// All option calls and the business day go through here, so using them before SetDataModule raises
// instead of dereferencing null.
IHQDataModule& TvxApplicationServices::Data() const {
  if (FDataModule == nullptr) throw Exception("The data module is not started.");
  return *FDataModule;
}

bool TvxApplicationServices::GetProgramOptionBoolean(const std::string& name) {
  return Data().GetAppOptionBoolean(name, false);
}
double TvxApplicationServices::GetProgramOptionCurrency(const std::string& name) {
  return Data().GetAppOptionCurrency(name);
}
int32_t TvxApplicationServices::GetProgramOptionInteger(const std::string& name) {
  return Data().GetAppOptionInteger(name);
}
std::string TvxApplicationServices::GetProgramOptionString(const std::string& name) {
  return Data().GetAppOptionString(name);
}
TNORVEXDateTime TvxApplicationServices::GetProgramOptionDateTime(const std::string& name) {
  return Data().GetAppOptionDateTime(name);
}
void TvxApplicationServices::SetProgramOptionBoolean(const std::string& name, bool value) {
  Data().SetAppOptionBoolean(name, value);
}
void TvxApplicationServices::SetProgramOptionCurrency(const std::string& name, double value) {
  Data().SetAppOptionCurrency(name, value);
}
void TvxApplicationServices::SetProgramOptionInteger(const std::string& name, int32_t value) {
  Data().SetAppOptionInteger(name, value);
}
void TvxApplicationServices::SetProgramOptionString(const std::string& name, const std::string& value) {
  Data().SetAppOptionString(name, value);
}
void TvxApplicationServices::SetProgramOptionDateTime(const std::string& name, const TNORVEXDateTime& value) {
  Data().SetAppOptionDateTime(name, value);
}

// "Auto Close by Time" is asked first and, when on, decides alone; "Use Business Day" counts only
// when it is off. With neither in force the result is the server's date and nothing is stored.
TNORVEXDateTime TvxApplicationServices::GetCurrentBusinessDay() {
  const TNORVEXDateTime now = Data().GetServerDateTime();
  // The time is set to 0 so that days can be compared for equality.
  const TNORVEXDateTime today{now.Date, 0};
  const TNORVEXDateTime zero{};
  if (GetProgramOptionBoolean("Auto Close by Time")) {
    TNORVEXDateTime day = GetProgramOptionDateTime("Current Business Day");
    // A missing day starts as today. The test further down then finds today equal to day and
    // returns it, whatever the hour.
    if (day == zero) {
      day = today;
      SetProgramOptionDateTime("Current Business Day", day);
    }
    // The option holds a time of day. Subtracting DateTimeZeroDay removes its base date, so 03:00
    // adds just 10,800,000 ms to today's midnight.
    const TNORVEXDateTime close = GetProgramOptionDateTime("Schedule Time to Close");
    // today + the closing time, in milliseconds, as the floating-point sum would be
    const int64_t closeAt = (static_cast<int64_t>(today.Date) + (close.Date - DateTimeZeroDay)) * MSecsPerDay +
                            close.Time;
    // Widened before multiplying, since milliseconds overflow 32 bits after 24 days.
    const int64_t nowAt = static_cast<int64_t>(now.Date) * MSecsPerDay + now.Time;
    // With the 14th stored and closing at 03:00, the call at 02:59 on the 15th still returns the
    // 14th; at 03:00 it stores and returns the 15th. A day several days old goes straight to
    // today, not one day at a time.
    if (!(today == day) && nowAt >= closeAt) {
      SetProgramOptionDateTime("Current Business Day", today);
      return today;
    }
    return day;
  }
  // Only the value 1 turns this on. The stored day is then kept however old it is; the clock does
  // not move it forward here.
  if (GetProgramOptionInteger("Use Business Day") == 1) {
    const TNORVEXDateTime day = GetProgramOptionDateTime("Current Business Day");
    if (day == zero) {
      SetProgramOptionDateTime("Current Business Day", today);
      return today;
    }
    return day;
  }
  return today;
}

}  // namespace norvex
