/*
 * Holds the translation table of the current language and answers every lookup from it. Load pairs
 * the English lines with the translated ones by index, replaces table and code together, then
 * calls the subscribed handlers. Format runs its pattern through T before filling in values. With
 * English the table is empty and T hands back its input. This state is plain globals without a
 * lock, so the calls belong on one thread.
 */
#include "app/Lang.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/SystemLocale.h"
#include "app/TextTools.h"

namespace gr::Lang {
namespace {

std::string code = "en";
std::unordered_map<std::string, std::string> table;  // English -> translation
std::vector<std::pair<int, std::function<void(const std::string&)>>> changedHandlers;
int nextHandlerId = 1;

// The search resumes after the inserted text, so "&&&&" becomes "&&", not "&". from must not be
// empty, or the loop would never end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string ArgText(const Arg& arg) {
  if (auto* whole = std::get_if<long long>(&arg.Value)) return std::to_string(*whole);
  if (auto* real = std::get_if<double>(&arg.Value))
    return NumberText::FormatDouble(*real, SystemLocale::DecimalSeparator());
  return std::get<std::string>(arg.Value);
}

template <typename Args>
std::string FormatWith(std::string_view text, const Args& args) {
  // Translation comes before filling, so values are used up in the order of the translated
  // placeholders: a translation must keep the English order. "%d%% of %s" with 50 and "x" gives
  // "50% of x".
  std::string pattern = T(text);
  std::string result;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char following = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '%' && following == '%') {
      result += '%';
      ++i;
    } else if (c == '%' && (following == 'd' || following == 's')) {
      // Either placeholder takes any value; the type stored in the Arg decides how it is written.
      if (next != args.end()) result += ArgText(*next++);
      ++i;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

const std::array<Language, 14>& Languages() {
  static const std::array<Language, 14> languages = {{
      {"zh", "中文"}, {"de", "Deutsch"}, {"en", "English"}, {"es", "Español"}, {"fr", "Français"},
      {"it", "Italiano"}, {"ja", "日本語"}, {"ko", "한국어"}, {"nl", "Nederlands"}, {"pl", "Polski"},
      {"pt", "Português"}, {"ru", "Русский"}, {"tr", "Türkçe"}, {"uk", "Українська"},
  }};
  return languages;
}

const std::string& Code() { return code; }

std::string T(std::string_view text) {
  if (table.empty() || text.empty()) return std::string(text);
  // Keys are single lines from the files, so a text with a line break misses here and is split
  // below.
  if (auto found = table.find(std::string(text)); found != table.end()) return found->second;
  if (text.find('\n') != std::string_view::npos) {
    std::string joined;
    size_t start = 0;
    while (true) {
      size_t end = text.find('\n', start);
      // A piece holds no line break, so the recursion goes one level deep. Empty pieces come back
      // empty, which keeps blank lines.
      joined += T(text.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      joined += '\n';
      start = end + 1;
    }
    return joined;
  }
  std::string_view core = TextTools::Trim(text);
  if (core.size() == text.size()) return std::string(text);
  auto found = table.find(std::string(core));
  // Load stores no empty key, so a text of only white space also returns here.
  if (found == table.end()) return std::string(text);
  // Needs core to be a view into text itself. For "  Open " lead is 2 and the tail starts at 6.
  size_t lead = static_cast<size_t>(core.data() - text.data());
  return std::string(text.substr(0, lead)) + found->second + std::string(text.substr(lead + core.size()));
}

std::string Format(std::string_view text, std::initializer_list<Arg> args) { return FormatWith(text, args); }

std::string Format(std::string_view text, const std::vector<Arg>& args) { return FormatWith(text, args); }

std::vector<std::string> ReadFile(std::string_view name) {
  QFile file(QStringLiteral(":/Assets/Languages/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  std::string text = TextTools::DecodeText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  std::erase(text, '\r');
  text = ReplaceAll(std::move(text), "&&", "&");
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    // A final LF yields one more, empty line, which counts in the pairing by index.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ReadAll(std::string_view code) {
  std::string fileName = std::string(code) + ".txt";
  std::vector<std::string> lines = ReadFile(fileName);
  std::vector<std::string> later = ReadFile("Port/" + fileName);
  // The first files of two languages need equal line counts; one extra line would shift every pair
  // that follows.
  lines.insert(lines.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  return lines;
}

void Load(std::string_view wanted) {
  const auto& languages = Languages();
  bool known = std::any_of(languages.begin(), languages.end(), [&](const Language& l) { return l.Code == wanted; });
  std::string newCode = known ? std::string(wanted) : "en";
  std::unordered_map<std::string, std::string> newTable;
  if (newCode != "en") {
    std::vector<std::string> english = ReadAll("en");
    std::vector<std::string> translated = ReadAll(newCode);
    size_t count = std::min(english.size(), translated.size());
    // A pair with an empty side is left out, so T falls back to the English text. For a repeated
    // English line the last translation wins.
    for (size_t i = 0; i < count; ++i)
      if (!english[i].empty() && !translated[i].empty()) newTable[english[i]] = translated[i];
  }
  // Table and code change before the handlers run, so a handler calling T or Code already gets the
  // new language.
  table = std::move(newTable);
  code = newCode;
  // Through the copy, a handler removed during this round is still called, and one added waits for
  // the next change.
  auto handlers = changedHandlers;  // a handler may unsubscribe itself
  for (auto& [id, handler] : handlers) handler(code);
}

void Init() {
  std::string fallback = Settings::ScreenshotMode() ? std::string("en") : SystemLocale::Language();
  // Load checks the stored or system code, so one that is not offered ends as English.
  Load(Settings::Get("language", fallback));
}

int SubscribeChanged(std::function<void(const std::string& code)> handler) {
  int id = nextHandlerId++;
  changedHandlers.emplace_back(id, std::move(handler));
  return id;
}

void UnsubscribeChanged(int id) {
  std::erase_if(changedHandlers, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace gr::Lang
