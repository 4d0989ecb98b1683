/*
 * Chooses the program's date patterns, phone layout and clock settings from the user's locale. The
 * locale name comes from the override or the environment, is trimmed and looked up in a table, and
 * the resulting number alone decides which formats apply. SetMyInternationalFormats writes the
 * outcome to three process-wide places: MyFormats, PhoneSettings and the engine's locale settings,
 * the last under the engine manager's lock.
 */
#include "hq/international_formats.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/storage/engine_manager.h"
#include "engine/storage/locales.h"
#include "hq/text_helpers.h"

namespace norvex {

TMyFormats& MyFormats() {
  static TMyFormats formats;
  return formats;
}

namespace {

std::string& LocaleOverride() {
  static std::string name;
  return name;
}

// language_TERRITORY -> the platform's sub-language number within that language.
const std::map<std::string, int>& SubLanguages() {
  static const std::map<std::string, int> table = {
      // English
      {"en_US", 1}, {"en_GB", 2}, {"en_AU", 3}, {"en_CA", 4}, {"en_NZ", 5}, {"en_IE", 6}, {"en_ZA", 7},
      {"en_JM", 8}, {"en_BZ", 10}, {"en_TT", 11}, {"en_ZW", 12}, {"en_PH", 13}, {"en_IN", 16}, {"en_MY", 17},
      {"en_SG", 18},
      // French
      {"fr_FR", 1}, {"fr_BE", 2}, {"fr_CA", 3}, {"fr_CH", 4}, {"fr_LU", 5}, {"fr_MC", 6},
      // German
      {"de_DE", 1}, {"de_CH", 2}, {"de_AT", 3}, {"de_LU", 4}, {"de_LI", 5},
      // Spanish
      {"es_ES", 3}, {"es_MX", 2}, {"es_GT", 4}, {"es_CR", 5}, {"es_PA", 6}, {"es_DO", 7}, {"es_VE", 8},
      {"es_CO", 9}, {"es_PE", 10}, {"es_AR", 11}, {"es_EC", 12}, {"es_CL", 13}, {"es_UY", 14}, {"es_PY", 15},
      {"es_BO", 16}, {"es_SV", 17}, {"es_HN", 18}, {"es_NI", 19}, {"es_PR", 20}, {"es_US", 21},
      // Other languages with several countries
      {"it_IT", 1}, {"it_CH", 2}, {"pt_BR", 1}, {"pt_PT", 2}, {"nl_NL", 1}, {"nl_BE", 2}, {"sv_SE", 1},
      {"sv_FI", 2}, {"zh_TW", 1}, {"zh_CN", 2}, {"zh_HK", 3}, {"zh_SG", 4}, {"zh_MO", 5}, {"nb_NO", 1},
      {"nn_NO", 2}, {"ar_SA", 1}, {"ar_IQ", 2}, {"ar_EG", 3}, {"ar_LY", 4}, {"ar_DZ", 5}, {"ar_MA", 6},
      {"ar_TN", 7}, {"ar_OM", 8}, {"ar_YE", 9}, {"ar_SY", 10}, {"ar_JO", 11}, {"ar_LB", 12}, {"ar_KW", 13},
      {"ar_AE", 14}, {"ar_BH", 15}, {"ar_QA", 16},
      // Languages of one country
      {"da_DK", 1}, {"fi_FI", 1}, {"el_GR", 1}, {"he_IL", 1}, {"hu_HU", 1}, {"is_IS", 1}, {"ja_JP", 1},
      {"ko_KR", 1}, {"pl_PL", 1}, {"ru_RU", 1}, {"cs_CZ", 1}, {"sk_SK", 1}, {"tr_TR", 1}, {"uk_UA", 1},
      {"ro_RO", 1}, {"bg_BG", 1}, {"hr_HR", 1}, {"sl_SI", 1}, {"et_EE", 1}, {"lv_LV", 1}, {"lt_LT", 1},
      {"th_TH", 1}, {"vi_VN", 1}, {"id_ID", 1}, {"ca_ES", 1}, {"eu_ES", 1}, {"af_ZA", 1},
  };
  return table;
}

// The order is that of the fields in TMyFormats, as SetMyInternationalFormats copies the entries
// by position; kDayFirstFormats must keep the same order.
const char* const kUsFormats[9] = {"mmmm d, yyyy",
                                   "mmm d, yyyy  dddd",
                                   "m/d/yyyy h:nn am/pm",
                                   "m/d/yy",
                                   "h:nn a/p",
                                   "dddd - m/d/yyyy  h:nn ampm",
                                   "dddd - m/d/yyyy",
                                   "m/d/yyyy  h:nn am/pm   dddd",
                                   "dddd mmmm d, yyyy h:nnam/pm"};
const char* const kDayFirstFormats[9] = {"d mmmm yyyy",
                                         "d mmm yyyy, dddd",
                                         "d/m/yyyy h:nn am/pm",
                                         "d/m/yy",
                                         "h:nn a/p",
                                         "dddd - d/m/yyyy  h:nn ampm",
                                         "dddd - d/m/yyyy",
                                         "d/m/yyyy  h:nn am/pm   dddd",
                                         "dddd d mmmm yyyy h:nnam/pm"};

}  // namespace

void SetUserLocaleOverride(const std::string& name) { LocaleOverride() = name; }

std::string UserLocaleName() {
  std::string name = LocaleOverride();
  // An empty LC_ALL counts as unset and falls through to LANG, but LC_ALL set to "C" wins over any
  // LANG and ends as en_US.
  if (name.empty()) {
    const char* all = std::getenv("LC_ALL");
    const char* lang = std::getenv("LANG");
    if (all != nullptr && *all != '\0') name = all;
    else if (lang != nullptr) name = lang;
  }
  // Has to come before the comparison below: "C.UTF-8" is cut to "C" and only then becomes en_US.
  // An override passes through the same trimming.
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

// The match is exact, including case and underscore: "en" or "en-US" gives 0.
int SubLanguageOf(const std::string& localeName) {
  const auto it = SubLanguages().find(localeName);
  return it == SubLanguages().end() ? 0 : it->second;
}

void SetMyInternationalFormats() {
  const int sub = SubLanguageOf(UserLocaleName());
  // The language plays no part: ja_JP has number 1 and gets the month-first patterns just as en_US
  // does. For other numbers the patterns and phone settings keep whatever they held, including
  // values from an earlier call.
  const bool known = sub == 1 || sub == 2 || sub == 3 || sub == 4 || sub == 6;
  if (known) {
    const char* const* f = sub == 1 ? kUsFormats : kDayFirstFormats;
    TMyFormats& my = MyFormats();
    my = TMyFormats{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
    // Indexed by the sub-language number, as style and length: 2 gives style 1 and length 11. Rows
    // 0 and 5 only fill the gaps, since known excludes those numbers; accepting a number above 6
    // needs a longer table.
    static const int kStyles[7][2] = {{0, 0}, {0, 10}, {1, 11}, {2, 10}, {0, 10}, {0, 0}, {3, 10}};
    PhoneSettings().Style = kStyles[sub][0];
    PhoneSettings().Length = kStyles[sub][1];
  }
  TNORVEXEngineManager& manager = EngineManager();
  manager.LockLocaleSettings();
  TNORVEXLocaleSettings settings;
  // Starts from the current settings so that the fields not named below survive the write. Reading
  // and writing under one lock keeps a change made by another holder of the lock from being lost
  // in between.
  GetLocaleSettings(settings);
  if (known) {
    settings.ShortTimeFormat = "h:mm am/pm";
    // Numbers 2 and 6 keep the negative currency format that was already set.
    if (sub == 1 || sub == 3 || sub == 4) settings.NegCurrFormat = 1;
  }
  settings.TimeAMString = "am";
  settings.TimePMString = "pm";
  SetLocaleSettings(settings);
  manager.UnlockLocaleSettings();
}

}  // namespace norvex
