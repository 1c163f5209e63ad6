/*
 * Checks how the language, the decimal separator and a caption are chosen from names passed as
 * arguments, so the environment of the test process plays no part.
 */
#include "app/SystemLocale.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

TEST(SystemLocale, LanguageComesFromTheEnvironment) {
  // The first name that is set decides, in the order of the fields. The language is its part
  // before "_", "-" or ".", in small letters. C, POSIX, a single letter and no name at all give
  // "en"; POSIX in lcAll even hides a German lang.
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  } cases[] = {
      {nullptr, nullptr, "pt_BR.UTF-8", "pt"},
      {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de"},
      {"", "fr_FR.UTF-8", "it_IT.UTF-8", "fr"},  // an empty variable counts as unset
      {nullptr, nullptr, "de-CH", "de"},
      {nullptr, nullptr, "EN_us", "en"},
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {"POSIX", nullptr, "de_DE", "en"},
      {nullptr, nullptr, "x", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemLocale::LanguageFrom(c.lcAll, c.lcMessages, c.lang), c.language)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(SystemLocale, DecimalSeparatorOfALocale) {
  EXPECT_EQ(SystemLocale::DecimalSeparatorFor("de_DE.UTF-8"), ",");
  // A modifier after "@" does not disturb the choice.
  EXPECT_EQ(SystemLocale::DecimalSeparatorFor("fr_FR@euro"), ",");
  EXPECT_EQ(SystemLocale::DecimalSeparatorFor("en_US.UTF-8"), ".");
  EXPECT_EQ(SystemLocale::DecimalSeparatorFor("C"), ".");
  EXPECT_EQ(SystemLocale::DecimalSeparatorFor(""), ".");
}

TEST(SystemLocale, CaptionFollowsTheSystemLanguage) {
  EXPECT_EQ(SystemLocale::ConfirmCaption(true, "fr"), "Confirmer");
  EXPECT_EQ(SystemLocale::ConfirmCaption(true, "de"), "Best\u00e4tigen");
  EXPECT_EQ(SystemLocale::ConfirmCaption(true, "en"), "Confirm");
  // With false the caption is this fixed name, whatever the language.
  EXPECT_EQ(SystemLocale::ConfirmCaption(false, "fr"), "Grisaillerie");
}

}  // namespace
}  // namespace gr
