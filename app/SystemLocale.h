// The user's locale as the environment gives it: the language (the default
// user-interface language) and the decimal separator (number boxes). The
// message box shown over a window is in MessageBox.h.
#pragma once

#include <string>
#include <string_view>

namespace gr::SystemLocale {

// Two lower-case letters, "en" when the environment names no language.
// Read once, from LC_ALL, else LC_MESSAGES, else LANG.
const std::string& Language();

// "." in screenshot mode, else the separator of the numeric locale (LC_ALL,
// else LC_NUMERIC, else LANG). Read once.
const std::string& DecimalSeparator();

// The language rule for given variable values (null or empty: unset):
// de_DE.UTF-8 and de-CH give "de"; "C", "POSIX" and values that do not start
// with two letters give "en".
std::string LanguageFrom(const char* lcAll, const char* lcMessages, const char* lang);

// The decimal separator of a locale name such as "de_DE.UTF-8" ("," there);
// "." for C, POSIX and unknown names.
std::string DecimalSeparatorFor(std::string_view localeName);

// The caption of a message box: for a question, chosen by the system language
// ("Confirmer" for fr, "Bestätigen" for de, else "Confirm"); "Grisaillerie"
// for a plain message.
std::string ConfirmCaption(bool ask, std::string_view systemLanguage);

}  // namespace gr::SystemLocale
