/*
 * Derives the interface language and the decimal separator from the locale variables of the
 * environment. The rules are functions of the values passed in; Language and DecimalSeparator feed
 * them the real variables on their first call and keep the answer, so later changes to the
 * environment have no effect.
 */
#include "app/SystemLocale.h"

#include <QLocale>
#include <QString>

#include <cstdlib>
#include <initializer_list>

#include "app/Settings.h"

namespace gr::SystemLocale {
namespace {

// The first of the variables that is set and not empty.
const char* FirstSet(std::initializer_list<const char*> values) {
  for (const char* value : values)
    if (value != nullptr && *value != '\0') return value;
  return nullptr;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "de_DE.UTF-8@euro" -> "de_DE".
std::string_view WithoutCodeset(std::string_view name) {
  size_t end = name.find_first_of(".@");
  return end == std::string_view::npos ? name : name.substr(0, end);
}

}  // namespace

std::string LanguageFrom(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* value = FirstSet({lcAll, lcMessages, lang});
  std::string_view name = value ? value : "en";
  // "C" fails the length test; "POSIX" needs its own test, since its first two letters would
  // otherwise give "po".
  if (name.size() < 2 || name == "POSIX" || !IsAsciiLetter(name[0]) || !IsAsciiLetter(name[1])) return "en";
  std::string code(name.substr(0, 2));
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return code;
}

std::string DecimalSeparatorFor(std::string_view localeName) {
  std::string_view name = WithoutCodeset(localeName);
  // The codeset is already cut off, so "C.UTF-8" arrives here as "C" and gives a point.
  if (name.empty() || name == "C" || name == "POSIX") return ".";
  QLocale locale(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  // QLocale falls back to the C locale for a name it cannot interpret.
  if (locale.language() == QLocale::C) return ".";
  return locale.decimalPoint().toStdString();
}

const std::string& Language() {
  static const std::string language =
      LanguageFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return language;
}

const std::string& DecimalSeparator() {
  static const std::string separator = [] {
    // Screenshot mode is looked at only on the first call, so it has to be settled before anyone
    // asks for the separator.
    if (Settings::ScreenshotMode()) return std::string(".");
    const char* name = FirstSet({std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")});
    return DecimalSeparatorFor(name ? name : "C");
  }();
  return separator;
}

std::string ConfirmCaption(bool ask, std::string_view systemLanguage) {
  if (!ask) return "Grisaillerie";
  if (systemLanguage == "fr") return "Confirmer";
  if (systemLanguage == "de") return "Bestätigen";
  return "Confirm";
}

}  // namespace gr::SystemLocale
