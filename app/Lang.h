// Translation of user texts. The interface is written in English; every text
// on its way to the screen passes through T (or Format with placeholders),
// which looks it up in the table of the current language, built from the
// line-parallel language files embedded in the program. The functions that
// translate controls are in LangControls.h. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gr::Lang {

struct Language {
  std::string_view Code;
  std::string_view NativeName;
};

// The offered languages, in the order of the language menu.
const std::array<Language, 14>& Languages();

// The current language code: "en" until Load runs.
const std::string& Code();

// The translation of one text: the whole text, else line by line, else the
// text without its surrounding white space (which is put back); otherwise
// the text itself.
std::string T(std::string_view text);

// One value for a placeholder of Format; numbers are shown in the user's
// number format.
struct Arg {
  Arg(int value) : Value(static_cast<long long>(value)) {}
  Arg(long value) : Value(static_cast<long long>(value)) {}
  Arg(long long value) : Value(value) {}
  Arg(unsigned value) : Value(static_cast<long long>(value)) {}
  Arg(double value) : Value(value) {}
  Arg(const char* value) : Value(std::string(value)) {}
  Arg(std::string value) : Value(std::move(value)) {}
  Arg(std::string_view value) : Value(std::string(value)) {}
  std::variant<long long, double, std::string> Value;
};

// Translates, then fills "%d" and "%s" with the arguments in their given
// order (the empty text once they run out) and turns "%%" into "%".
std::string Format(std::string_view text, std::initializer_list<Arg> args);
std::string Format(std::string_view text, const std::vector<Arg>& args);

// Switches the language; an unknown code (letter case counts) loads English.
// Raises Changed.
void Load(std::string_view code);

// The start-up choice: the "language" setting, by default the system's
// language ("en" in screenshot mode).
void Init();

// Handlers of a language change receive the new code.
int SubscribeChanged(std::function<void(const std::string& code)> handler);
void UnsubscribeChanged(int id);

// The lines of one embedded language file (":/Assets/Languages/<name>"),
// none when it is missing; CRs dropped, "&&" read as "&", split at every LF.
std::vector<std::string> ReadFile(std::string_view name);

// A language's lines: its file followed by its file in "Port".
std::vector<std::string> ReadAll(std::string_view code);

}  // namespace gr::Lang
