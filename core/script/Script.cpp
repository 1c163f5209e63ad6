/*
 * Turns effect scripts into commands and writes script lines back out. ReadFile loads bytes and
 * DecodeText makes them UTF-8; Parse then walks text line by line, has Tokenise cut each line into
 * words and hands these to ParseLine, gathering accepted commands and numbered error messages side
 * by side. The small token readers report bad input through an empty optional, -1 or a fallback
 * value, whereas unreadable files and archives throw. One constant alias table ties effect ids to
 * names in both directions. ReadLibrary unpacks zipped scripts under a shared byte budget and also
 * supplies the built-in examples, which, like the help text, are loaded once on first use.
 */
#include "core/script/Script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <zip.h>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/files/RegularFile.h"
#include "core/files/TextFile.h"
#include "core/files/ZipArchive.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Searches take the first match, so ids and names must stay unique. The array size has to follow
// the entry count: one entry too many does not compile, one too few leaves a default entry at the
// end that the searches would also visit. Display names hold UTF-8 bytes, and the short form gives
// a spelling in plain ASCII without spaces.
constexpr std::array<Script::Alias, 57> kAliases{{
    {"Pencil Sketch 1", "PencilSketch1", 100},
    {"Pencil Sketch 2", "PencilSketch2", 101},
    {"Pencil Sketch 3", "PencilSketch3", 102},
    {"Crosshatch", "Crosshatch", 103},
    {"Crosshatch 2", "Crosshatch2", 104},
    {"Sanguine", "Sanguine", 105},
    {"Pen Sketch", "PenSketch", 106},
    {"Black & White", "BlackAndWhite", 200},
    {"Stippling", "Stippling", 201},
    {"Felt-tip pen", "FeltTipPen", 202},
    {"Comic print", "ComicPrint", 203},
    {"Ballpoint pen", "BallpointPen", 204},
    {"Watercolor", "Watercolor", 300},
    {"Watercolor 2", "Watercolor2", 301},
    {"Oil Pastel", "OilPastel", 302},
    {"Watercolor splashes", "WatercolorSplashes", 303},
    {"Impasto brushstrokes", "ImpastoBrushstrokes", 304},
    {"Brushstrokes 2", "Brushstrokes2", 305},
    {"Smooth painting", "SmoothPainting", 306},
    {"Stochastic Painting", "StochasticPainting", 307},
    {"Gouache Painting", "GouachePainting", 308},
    {"Palette knife", "PaletteKnife", 309},
    {"Impressionist", "Impressionist", 310},
    {"Watercolor 3", "Watercolor3", 311},
    {"Brushstrokes 3", "Brushstrokes3", 312},
    {"Watercolor 4", "Watercolor4", 313},
    {"Orton filter", "OrtonFilter", 400},
    {"Adjustments", "Adjustments", 401},
    {"Vintage / Sepia", "VintageSepia", 402},
    {"Retro film", "RetroFilm", 403},
    {"LUTs", "LUTs", 404},
    {"Denoise", "Denoise", 405},
    {"Palette transfer", "PaletteTransfer", 406},
    {"Mosaic", "Mosaic", 500},
    {"Cartoon", "Cartoon", 501},
    {"Circles", "Circles", 502},
    {"Triangles", "Triangles", 503},
    {"Truchet tiles", "TruchetTiles", 504},
    {"Vectorize", "Vectorize", 505},
    {"Line halftone", "LineHalftone", 506},
    {"Abstract", "Abstract", 507},
    {"Modern art", "ModernArt", 508},
    {"Illustration", "Illustration", 509},
    {"Comic book", "ComicBook", 510},
    {"Classic oil", "ClassicOil", 600},
    {"Van Gogh", "VanGogh", 601},
    {"Monet", "Monet", 602},
    {"C\xC3\xA9zanne", "Cezanne", 603},
    {"Seurat", "Seurat", 604},
    {"Rembrandt", "Rembrandt", 605},
    {"Sargent", "Sargent", 606},
    {"Turner", "Turner", 607},
    {"Gauguin", "Gauguin", 608},
    {"Renoir", "Renoir", 609},
    {"Hopper", "Hopper", 610},
    {"Canaletto", "Canaletto", 611},
    {"Van Gogh 2", "VanGogh2", 615},
}};

// Lines lose every control character and space at both ends.
std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20) line.remove_prefix(1);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
  // The casts to unsigned above matter: where char is signed, UTF-8 bytes are negative and would
  // otherwise count as control characters. A line of blanks comes back empty.
  return line;
}

// Works without the locale, and bytes from 0x80 up pass unchanged, so it can run over UTF-8 text
// without damaging it.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal ignoring case: ASCII letters and the accented Latin-1 letters, so
// that "CÉZANNE" names the painter as "Cézanne" does.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Comparing byte lengths first is sound because the case pairs handled here take equally many
  // bytes, for instance C3 A9 and C3 89 for the accented e.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // After the lead byte 0xC3 the lower-case letters sit 0x20 above the capitals: A9 becomes 89.
    // B7 is the division sign, which would otherwise equal the multiplication sign at 97; BF stays
    // out because the capital of that letter lies outside Latin-1.
    if (i > 0 && static_cast<unsigned char>(a[i - 1]) == 0xC3 && static_cast<unsigned char>(b[i - 1]) == 0xC3) {
      if (x >= 0xA0 && x <= 0xBE && x != 0xB7) x -= 0x20;
      if (y >= 0xA0 && y <= 0xBE && y != 0xB7) y -= 0x20;
    }
    if (UpperAscii(static_cast<char>(x)) != UpperAscii(static_cast<char>(y))) return false;
  }
  return true;
}

std::optional<uint32_t> ParseHex(std::string_view digits) {
  // Eight hex digits are exactly 32 bits, so the sum below cannot overflow. A sign, a blank or a
  // prefix is refused; callers strip those first.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strictly valid UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length;
    uint32_t code;
    // C0 and C1 could only begin overlong two-byte forms and F5 upwards would pass U+10FFFF, so
    // they are refused here. That is why the range check further down needs no case for length 2.
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below from
    // reading past the end.
    if (i + length > bytes.size()) return false;
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 has a valid shape but decodes to 0,
    // which belongs in one byte.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

// Latin-1 byte values are the code points themselves, so every byte converts and there is no
// failure case. Bytes from 0x80 up become two: E9 gives C0 | 3 = C3 and 80 | 29 = A9. The result
// can therefore outgrow the reserved size.
std::string FromLatin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char b : bytes) {
    const unsigned char c = static_cast<unsigned char>(b);
    if (c < 0x80) {
      text += b;
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// The shortest text of a number rounded to at most that many decimals,
// half away from zero on the digits as written, so 1.005 gives 1.01 as a
// reader of the script expects; trailing zeros are dropped.
std::string RoundDecimalText(const std::string& shortest, double value, int32_t decimals) {
  // These values have no digits, so they must leave before the text is taken apart below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string digits = shortest;
  // The fixed form keeps one decimal more than asked for, so that the rounding step still finds
  // its deciding digit.
  if (digits.find_first_of("eE") != std::string::npos) {
    // Only very large or very small numbers print with an exponent.
    digits = fmt::format("{:.{}f}", value, decimals + 1);
  }
  // The sign is set aside so that rounding works on the magnitude; that makes halves go away from
  // zero for negative numbers too.
  const bool negative = digits.front() == '-';
  if (negative) digits.erase(0, 1);
  const size_t point = digits.find('.');
  std::string whole = point == std::string::npos ? digits : digits.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
  // A fraction that is already short enough is left alone, not padded with zeros.
  if (fraction.size() > static_cast<size_t>(decimals)) {
    const bool up = fraction[decimals] >= '5';
    fraction.resize(decimals);
    if (up) {
      // Whole part and fraction are joined so that a carry can run across the point. For 9.996 at
      // two decimals, "999" turns into "000" and gains a leading 1; "1000" is split again before
      // its last two digits into "10" and "00", and the result is "10".
      std::string number = whole + fraction;
      size_t at = number.size();
      while (at > 0 && number[at - 1] == '9') number[--at] = '0';
      if (at == 0) number.insert(number.begin(), '1');
      else ++number[at - 1];
      whole = number.substr(0, number.size() - fraction.size());
      fraction = number.substr(whole.size());
    }
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = fraction.empty() ? whole : whole + "." + fraction;
  // The sign returns only if a nonzero digit is left, so -0.001 at two decimals gives "0" and not
  // "-0".
  if (negative && text.find_first_not_of("0.") != std::string::npos) text.insert(text.begin(), '-');
  return text;
}

}  // namespace

std::span<const Script::Alias> Script::Aliases() { return kAliases; }

std::string Script::FormatError(int32_t line, std::string_view message) {
  return fmt::format("Line {}: {}", line, message);
}

// A faulty line does not stop the parse: its messages are collected and the next line follows.
// Whether a command is kept depends on ParseLine's return value, not on whether messages were
// reported.
std::pair<Script, std::vector<std::string>> Script::Parse(std::string_view text) {
  std::pair<Script, std::vector<std::string>> parsed;
  std::vector<std::string>& errors = parsed.second;
  int32_t number = 0;
  size_t start = 0;
  // The comparison includes the end of the text, so empty text and the piece after a final line
  // break each count as one blank line. The step past the end below then finishes the loop.
  while (start <= text.size()) {
    // CR LF, a lone CR and LF each end one line.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimLine(text.substr(start, end - start));
    // Counted before blank lines and comments are skipped, so that the numbers in commands and
    // messages match the lines of the text.
    ++number;
    // In "a\r\nb" the line ends at 1 and the next starts at 3; a lone CR or LF moves on by one.
    // Counting CR LF as two breaks would shift every later line number.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> tokens = Tokenise(line);
    if (tokens.empty()) continue;
    ScriptCommand command;
    command.Line = number;
    const auto sink = [&](const std::string& message) { errors.push_back(FormatError(number, message)); };
    if (ParseLine(command, tokens, sink)) parsed.first.Commands.push_back(std::move(command));
  }
  return parsed;
}

// The space is the one separator, so a tab inside the line stays in its token. A quote opens a
// quoted token only where a token starts; within a word it is an ordinary character. Empty quotes
// give an empty token.
std::vector<std::string> Script::Tokenise(std::string_view line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ') {
      ++at;
    } else if (c == '"' || c == '\'') {
      size_t close = line.find(c, at + 1);
      // A quote that is not closed takes the rest of the line.
      if (close == std::string_view::npos) close = line.size();
      tokens.emplace_back(line.substr(at + 1, close - at - 1));
      // After an unclosed quote this lies one past the end, which the loop condition allows for.
      // After a closed one the next token may follow without a space.
      at = close + 1;
    } else {
      size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      tokens.emplace_back(line.substr(at, end - at));
      at = end;
    }
  }
  return tokens;
}

int32_t Script::EffectId(std::string_view token) {
  // A token that reads as a number is judged as an id and is not tried as a name afterwards.
  if (const std::optional<int32_t> id = ParseInt(token)) {
    // These two ids are accepted although the table has no names for them; EffectName then falls
    // back to "Effect 612" and "Effect 613".
    if (*id == 612 || *id == 613) return *id;
    for (const Alias& alias : kAliases)
      if (alias.Id == *id) return *id;
    return -1;
  }
  const std::string_view name = TextFile::Trim(token);
  for (const Alias& alias : kAliases)
    if (EqualsIgnoreCase(name, alias.Short) || EqualsIgnoreCase(name, alias.Display)) return alias.Id;
  return -1;
}

std::string Script::EffectName(int32_t id) {
  for (const Alias& alias : kAliases)
    if (alias.Id == id) return std::string(alias.Display);
  return fmt::format("Effect {}", id);
}

// Leading white space is skipped, but anything after the digits, even a blank, makes the text
// invalid. After an optional sign, "$", "x" or "0x" opens a hex number.
std::optional<int32_t> Script::ParseInt(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
    text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  std::optional<std::string_view> hex;
  if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X')) hex = rest.substr(1);
  else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) hex = rest.substr(2);
  if (hex) {
    const std::optional<uint32_t> value = ParseHex(*hex);
    if (!value) return std::nullopt;
    // Eight digits may set the top bit: the bits are taken as they stand.
    const uint32_t bits = negative ? 0u - *value : *value;
    // "$FFFFFFFF" therefore gives -1, and so does "-$1", since the unsigned subtraction wraps
    // around by definition.
    return static_cast<int32_t>(bits);
  }
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), IsDigit)) return std::nullopt;
  int64_t value = 0;
  for (char c : rest) {
    value = value * 10 + (c - '0');
    // The bound is 2^31 and not INT32_MAX because the sign is applied later and -2147483648 must
    // pass. Leaving here also keeps a long row of digits from overflowing the 64-bit value.
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  // Refuses a positive 2147483648, which the loop let through.
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

double Script::ParseFloat(std::string_view text, double fallback) {
  std::string number(text);
  // A comma counts as a decimal point, so "0,5" reads as 0.5. It is no thousands separator:
  // "1,234.5" becomes "1.234.5" and ends in the fallback.
  std::replace(number.begin(), number.end(), ',', '.');
  std::string_view rest = TextFile::Trim(number);
  // std::from_chars does not accept a leading plus sign.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  // Only digits and a point may open the number: no "inf" or "nan" words.
  const size_t first = !rest.empty() && rest.front() == '-' ? 1 : 0;
  if (first >= rest.size() || !(IsDigit(rest[first]) || rest[first] == '.')) return fallback;
  double value = 0.0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The number must use up the whole text, so "1.5x" gives the fallback instead of 1.5; a value
  // out of range does too.
  if (error != std::errc() || end != rest.data() + rest.size()) return fallback;
  return value;
}

std::optional<uint32_t> Script::ParseColour(std::string_view text) {
  text = TextFile::Trim(text);
  if (!text.empty() && (text.front() == '#' || text.front() == '$')) text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  const std::optional<uint32_t> value = ParseHex(text);
  if (!value) return std::nullopt;
  // Six digits carry no alpha and become opaque: "FF8000" gives 0xFFFF8000. With eight digits the
  // first two are the alpha.
  return text.size() == 6 ? (0xFF000000u | *value) : *value;
}

// Writes all eight digits, alpha included, so ParseColour reads back the same value.
std::string Script::FormatColour(uint32_t colour) { return fmt::format("#{:08X}", colour); }

int32_t Script::ParseBlendMode(std::string_view text) {
  std::string word(TextFile::Trim(text));
  std::transform(word.begin(), word.end(), word.begin(), UpperAscii);
  static constexpr std::pair<std::string_view, int32_t> kModes[] = {
      {"MULTIPLY", 24}, {"SCREEN", 14},    {"OVERLAY", 15},  {"DARKEN", 16},
      {"LIGHTEN", 17},  {"HARDLIGHT", 20}, {"SOFTLIGHT", 21}, {"DIFFERENCE", 22},
  };
  for (const auto& [name, mode] : kModes)
    if (word == name) return mode;
  // An unknown or empty word is not reported; it gives 3 like any other word outside the table.
  return 3;
}

std::pair<std::string, std::string> Script::ParseOption(std::string_view token) {
  const size_t equals = token.find('=');
  // The empty key tells the caller that this is a plain value and not an option.
  if (equals == std::string_view::npos) return {std::string(), std::string(token)};
  std::string key(token.substr(0, equals));
  std::transform(key.begin(), key.end(), key.begin(), UpperAscii);
  // The token splits at its first equals sign, so "a=b=c" gives the key "A" and the value "b=c".
  // Only the key is turned to capitals; values such as paths keep their case.
  std::string_view value = token.substr(equals + 1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return {std::move(key), std::string(value)};
}

// Puts text with spaces back together from the tokens after the command word. Runs of spaces that
// Tokenise split on come back as a single space; spaces inside a quoted token survive.
std::string Script::JoinRest(const std::vector<std::string>& tokens) {
  std::string joined;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (i > 1) joined += ' ';
    joined += tokens[i];
  }
  std::string_view rest = TextFile::Trim(joined);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

bool Script::HasIndex(const std::vector<std::string>& tokens, size_t count) {
  // With a count of one or less there is nothing to choose between, so no token is taken as an
  // index.
  if (count <= 1 || tokens.size() < 2) return false;
  const std::string& token = tokens[1];
  if (token.size() < 2 || token.front() != '#') return false;
  // Indexes and colours both start with "#". A word starting with "#FF" in either case is taken as
  // an opaque colour, any other as an index: "#12" passes, "#FF336699" does not.
  return !(token.size() >= 3 && UpperAscii(token[1]) == 'F' && UpperAscii(token[2]) == 'F');
}

std::string Script::FormatDecimal(double value, int32_t decimals) {
  return RoundDecimalText(fmt::format("{}", value), value, decimals);
}

// The float needs its own overload: its shortest text for 0.1f is "0.1", while widening to double
// first would expose digits such as 0.10000000149.
std::string Script::FormatDecimal(float value, int32_t decimals) {
  return RoundDecimalText(fmt::format("{}", value), value, decimals);
}

// Options at their off value are left out. Id 100 with the values 5 and 7, angular 3 and smooth
// gives "EFFECT 100 5 7 angular=3 smooth=on".
std::string Script::WriteEffect(int32_t id, std::span<const int32_t> p, int32_t angular, bool smooth) {
  std::string line = fmt::format("EFFECT {}", id);
  for (int32_t value : p) line += fmt::format(" {}", value);
  if (angular > 0) line += fmt::format(" angular={}", angular);
  if (smooth) line += " smooth=on";
  return line;
}

std::string Script::WriteTruchetTile(const TileSet& tile) {
  // Fractions are written as whole percents, 0.25 as 25, so finer steps are lost in the script.
  const auto percent = [](float v) { return RoundToInt32(static_cast<double>(v) * 100.0); };
  return fmt::format("TRUCHET_TILE {} {} {} {} {} {} {}", TileSet::FamilyName(tile.Kind), tile.Bands,
                     percent(tile.Weight), percent(tile.Curvature), percent(tile.Fill), percent(tile.Jitter),
                     tile.Seed);
}

std::string Script::WriteLutFile(const std::string& path) { return "LUT_FILE " + Quote(path); }

std::string Script::WritePaletteFile(const std::string& path) { return "PALETTE_FILE " + Quote(path); }

std::string Script::WriteTexture(int32_t index, int32_t strength, double scale) {
  std::string line = "TEXTURE ";
  // A negative index means none was chosen and leaves the word out. Index 2, strength 40 and scale
  // 1.5 give "TEXTURE #2 40 1.5".
  if (index >= 0) line += fmt::format("#{} ", index);
  return line + fmt::format("{} ", strength) + FormatDecimal(scale, 2);
}

// The index, when there is one, stands right after the command word, the place where HasIndex
// looks. An example is "FRAME #1 20 #FFFFFFFF shadow=5"; a shadow of zero or less is not written.
std::string Script::WriteFrame(int32_t index, int32_t margin, uint32_t colour, int32_t shadow) {
  std::string line = "FRAME";
  if (index >= 0) line += fmt::format(" #{}", index);
  line += fmt::format(" {} {}", margin, FormatColour(colour));
  if (shadow > 0) line += fmt::format(" shadow={}", shadow);
  return line;
}

// Tokenise would split a bare text at its spaces; text without any needs no quotes.
std::string Script::Quote(const std::string& text) {
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

std::string Script::DecodeText(std::string_view bytes) {
  // substr shortens itself to the input, so texts shorter than a mark simply do not match. The
  // mark that begins with zero bytes needs its explicit length, as it would otherwise end at the
  // first zero and match everything. The little-endian UTF-32 mark begins with FF FE and is caught
  // by the first test.
  const auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // Byte-order marks of UTF-16 and UTF-32 pick those encodings.
  if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || startsWith(std::string_view("\0\0\xFE\xFF", 4)))
    return TextFile::Decode(bytes);
  std::string_view body = bytes;
  if (startsWith("\xEF\xBB\xBF")) body.remove_prefix(3);
  // UTF-8 has to be tried before Latin-1, because any bytes at all can be read as Latin-1 and
  // accented letters would turn into two wrong characters each.
  if (IsValidUtf8(body)) return std::string(body);
  // Scripts saved in a legacy 8-bit code page.
  return FromLatin1(bytes);
}

std::string Script::ReadFile(const std::filesystem::path& path) {
  std::optional<std::string> bytes = RegularFile::Read(path, RegularFile::MaxTextBytes);
  if (!bytes) throw IoError("cannot read " + path.string());
  return DecodeText(*bytes);
}

namespace {

// Up to limit + 1 bytes of an open entry, so that a longer one shows.
std::optional<std::string> ReadEntry(zip_t* zip, zip_uint64_t index, uint64_t limit) {
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[16384];
  bool failed = false;
  // Reading stops as soon as the limit is exceeded, so an entry that unpacks to a huge size is not
  // held in full. The last chunk may overshoot by up to 16384 bytes; the caller compares the size
  // with its limit.
  while (bytes.size() <= limit) {
    const zip_int64_t got = zip_fread(file, chunk, sizeof chunk);
    // The error is only noted here, so that the entry is closed below in every case and a partly
    // read script is then dropped.
    if (got < 0) failed = true;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  zip_fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsIgnoreCase(text.substr(text.size() - end.size()), end);
}

}  // namespace

// Returns name and text pairs in archive order, and equal names are all kept. Entries that cannot
// be read or are too long are skipped, so one bad entry does not cost the rest; only an archive
// that does not open throws.
std::vector<std::pair<std::string, std::string>> Script::ReadLibrary(std::string_view archive) {
  const ZipArchive::Handle opened = ZipArchive::OpenBytes(archive);
  if (!opened) throw DataError("The file is not a zip archive of scripts.");
  zip_t* zip = opened.get();
  std::vector<std::pair<std::string, std::string>> scripts;
  uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count && total < MaxLibraryBytes; ++i) {
    const char* entryName = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!entryName) continue;
    const std::string_view full = entryName;
    // Folder entries end in a slash and fail the suffix test. The "__MACOSX/" folder and the "._"
    // names checked below hold macOS metadata, not scripts.
    if (full.size() <= 3 || !EndsWithIgnoreCase(full, ".grs") || full.starts_with("__MACOSX/")) continue;
    const size_t slash = full.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? full : full.substr(slash + 1);
    if (file.starts_with("._")) continue;
    // The loop condition keeps total below MaxLibraryBytes here, so the subtraction cannot wrap
    // around.
    const uint64_t limit = std::min(MaxLibraryEntryBytes, MaxLibraryBytes - total);
    const std::optional<std::string> bytes = ReadEntry(zip, static_cast<zip_uint64_t>(i), limit);
    if (!bytes) continue;
    // Added before the length check, so that entries dropped for their length still use up the
    // budget and an archive full of them cannot keep the loop unpacking.
    total += bytes->size();
    if (bytes->size() > limit) continue;
    // Four is the length of ".grs". Folders are already cut off, so "sketches/My_Script.grs" is
    // listed as "My Script".
    std::string name(file.substr(0, file.size() - 4));
    std::replace(name.begin(), name.end(), '_', ' ');
    scripts.emplace_back(std::move(name), TextFile::Decode(*bytes));
  }
  return scripts;
}

namespace {

// The bytes of an embedded file; IoError when the build left it out.
std::string_view Embedded(std::string_view name) {
  const auto bytes = Assets::Find(name);
  if (!bytes) throw IoError("cannot open " + std::string(name));
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

}  // namespace

const std::vector<std::string>& Script::HelpLines() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. If loading throws, the static stays unset and the next call tries again.
  static const std::vector<std::string> lines = [] {
    std::string text = TextFile::Decode(Embedded("ScriptHelp.txt"));
    std::erase(text, '\r');
    std::vector<std::string> split;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      split.push_back(text.substr(start, end - start));
    // The piece after the last line break is kept even when empty: "a\nb\n" gives "a", "b" and "".
    split.push_back(text.substr(start));
    return split;
  }();
  return lines;
}

const std::vector<std::pair<std::string, std::string>>& Script::Examples() {
  // Unpacked once on first use; later calls return the same list without opening the archive
  // again.
  static const std::vector<std::pair<std::string, std::string>> examples = [] {
    return ReadLibrary(Embedded("Grisaillerie_Scripts.zip"));
  }();
  return examples;
}

}  // namespace gr
