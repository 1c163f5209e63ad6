// The embedded language files as every language must hold them: line-parallel
// to English, each line translated, with the placeholders of its English line.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>

#include <string>
#include <vector>

#include "app/Lang.h"

namespace gr {
namespace {

// Reads from the Qt resources built into the program. A file that cannot be opened gives the same
// empty array as an empty file, so one isEmpty check covers both.
QByteArray Embedded(const std::string& name) {
  QFile file(QString::fromStdString(":/Assets/Languages/" + name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The placeholders of a text in order, as Lang::Format reads them.
std::vector<std::string> Markers(const std::string& text) {
  std::vector<std::string> found;
  // The bound leaves room for the character after the percent sign, so a lone one at the end is no
  // marker. Written as i + 1, it also holds for an empty text, where size() - 1 would wrap round.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const char next = text[i + 1];
    if (next == '%' || next == 'd' || next == 's') {
      found.push_back(text.substr(i, 2));
      // Steps over the second character, so "%%d" gives "%%" and not a "%d" as well.
      ++i;
    }
  }
  return found;
}

TEST(LanguageFilesTest, MarkersAreReadAsFormatReadsThem) {
  EXPECT_EQ(Markers("%d of %s, 100%% done, %%d"), (std::vector<std::string>{"%d", "%s", "%%", "%%"}));
  EXPECT_TRUE(Markers("100% zoom, %x, 50 %").empty());
}

TEST(LanguageFilesTest, EveryLanguageIsAFullTranslationOfEnglish) {
  const std::vector<std::string> english = Lang::ReadAll("en");
  ASSERT_GT(english.size(), 400u);
  for (const Lang::Language& language : Lang::Languages()) {
    const std::string code(language.Code);
    for (const std::string& name : {code + ".txt", "Port/" + code + ".txt"}) {
      const QByteArray bytes = Embedded(name);
      ASSERT_FALSE(bytes.isEmpty()) << name;
      // Looked for in the raw bytes, since the decoder drops a leading mark by default.
      EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << name << " starts with a byte-order mark";
      // Stateless makes a character cut off at the end of the file count as an error instead of
      // waiting for more input.
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString decoded = utf8.decode(bytes);
      EXPECT_FALSE(utf8.hasError()) << name << " is not UTF-8";
    }
    // The English files need the byte checks above, but no comparison with themselves.
    if (code == "en") continue;
    const std::vector<std::string> translated = Lang::ReadAll(code);
    // Must stop on a difference, because the loop uses the English index for both lists.
    ASSERT_EQ(translated.size(), english.size()) << code;
    for (size_t i = 0; i < english.size(); ++i) {
      if (english[i].empty()) continue;
      EXPECT_FALSE(translated[i].empty()) << code << " line " << i + 1 << " lacks the translation of " << english[i];
      // Order matters as well as number: Format hands out its arguments from left to right, so
      // swapped "%d" and "%s" would show the wrong values.
      EXPECT_EQ(Markers(translated[i]), Markers(english[i])) << code << " line " << i + 1 << ": " << translated[i];
    }
  }
}

}  // namespace
}  // namespace gr
