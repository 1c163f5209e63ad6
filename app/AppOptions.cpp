/*
 * Walks the arguments once from left to right, matching each against the option names; an option
 * that takes a value also consumes the argument after it. Small lambdas fetch and convert that
 * value, and they throw ArgumentError out of the parse when it is missing or malformed. The
 * default screenshot size is filled in only after the walk, once all options are known. ToString
 * renders the finished options as one line of text.
 */
#include "app/AppOptions.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/NumberText.h"
#include "core/Errors.h"

namespace gr {
namespace {

bool IsExistingFile(const std::string& path) {
  // The error_code overload reports a failed lookup as false instead of throwing, so an odd
  // argument is simply ignored.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// A piece of --favourites that is no whole number counts as id 0.
int IdOrZero(std::string_view piece) { return NumberText::ParseInt32(piece).value_or(0); }

std::vector<int> ParseIds(std::string_view text) {
  std::vector<int> ids;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text. Empty pieces
    // count too: "501,,306" gives three ids, and an empty text gives one.
    ids.push_back(IdOrZero(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

std::string Show(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

AppOptions AppOptions::Parse(const std::vector<std::string>& args) {
  AppOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Advances i, so the loop never sees the value as an option of its own. The value is taken
    // whatever it looks like: "--image --apply" makes "--apply" the picture path. The reference
    // called name still points at the option, which the error messages rely on.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ArgumentError("The option " + name + " needs a value.");
      return args[++i];
    };
    auto integer = [&]() {
      const std::string& text = value();
      auto number = NumberText::ParseInt32(text);
      if (!number) throw ArgumentError("The option " + name + " needs a whole number, not \"" + text + "\".");
      return *number;
    };
    auto real = [&]() {
      const std::string& text = value();
      auto number = NumberText::ParseInvariantDouble(text, true);
      if (!number) throw ArgumentError("The option " + name + " needs a number, not \"" + text + "\".");
      return *number;
    };

    if (name == "--apply") options.Apply = true;
    else if (name == "--split") options.Split = true;
    else if (name == "--extra") options.Extra = true;
    else if (name == "--canvas") options.Canvas = true;
    else if (name == "--light") options.Light = true;
    else if (name == "--screenshot") options.Screenshot = value();
    else if (name == "--image") options.Image = value();
    else if (name == "--parameters") options.Parameters = value();
    else if (name == "--tool") options.Tool = value();
    else if (name == "--language") options.Language = value();
    else if (name == "--width") options.Width = integer();
    else if (name == "--height") options.Height = integer();
    else if (name == "--effect") options.Effect = integer();
    else if (name == "--delay") options.Delay = integer();
    else if (name == "--progress") options.Progress = integer();
    else if (name == "--favmenu") options.FavMenu = integer();
    else if (name == "--during") options.During = integer();
    else if (name == "--scale") options.Scale = std::clamp(real(), MinScale, MaxScale);
    else if (name == "--angle") options.Angle = real();
    else if (name == "--favourites") options.Favourites = ParseIds(value());
    else if (!name.empty() && name.front() != '-' && IsExistingFile(name)) options.Image = name;
  }
  // Tested after the loop so that --width may also follow --screenshot. The width alone decides: a
  // --height given without it is replaced by the default height.
  if (options.Screenshot && options.Width == 0) {
    options.Width = ScreenshotWidth;
    options.Height = ScreenshotHeight;
  }
  return options;
}

std::string AppOptions::ToString() const {
  auto flag = [](bool value) { return value ? "True" : "False"; };
  // An unset list prints as nothing, a set one in brackets, such as "[501, 306]".
  std::string favourites = Favourites ? fmt::format("[{}]", fmt::join(*Favourites, ", ")) : "";
  return fmt::format(
      "Options {{ Screenshot = {}, Width = {}, Height = {}, Scale = {}, Image = {}, Effect = {}, "
      "Delay = {}, Apply = {}, Progress = {}, Split = {}, Favourites = {}, FavMenu = {}, "
      "Parameters = {}, During = {}, Extra = {}, Canvas = {}, Tool = {}, Angle = {}, Light = {}, "
      "Language = {} }}",
      Show(Screenshot), Width, Height, Scale, Show(Image), Effect, Delay, flag(Apply), Progress,
      flag(Split), favourites, FavMenu, Show(Parameters), During, flag(Extra), flag(Canvas), Show(Tool),
      Angle, flag(Light), Show(Language));
}

}  // namespace gr
