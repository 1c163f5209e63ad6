// The value readers of the general SVG reader: numbers, lengths, colours,
// paint references and transforms.
#include <cmath>
#include <string>

#include "core/files/TextFile.h"
#include "core/image/Numerics.h"
#include "core/vector/SvgFile.h"
#include "core/vector/SvgImport.h"

namespace gr::SvgFile {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-'; }

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six hexadecimal digits, 0 when they are not all digits.
uint32_t Hex6(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    // One bad digit discards the whole value: "12G456" gives 0, which ParseColour then turns into
    // opaque black.
    if (d < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

// Clamped before the cast, because converting a negative or too large double to uint32_t is
// undefined; 300 becomes 255.
uint32_t Channel(double value) { return static_cast<uint32_t>(Clamp(RoundEven(value), 0.0, 255.0)); }

// Sine and cosine of an angle in degrees, values within 1/4096 of zero
// snapped to it so that quarter turns are exact.
void SinCos(float degrees, float& sine, float& cosine) {
  const float radians = degrees * F(3.14159265358979323846 / 180.0);
  sine = F(std::sin(static_cast<double>(radians)));
  cosine = F(std::cos(static_cast<double>(radians)));
  // The float cosine of 90 degrees is about -4e-8 rather than 0, and the snap removes it. The
  // price is that the sine of angles below about 0.014 degrees is lost as well.
  if (std::fabs(sine) <= 1.0f / 4096) sine = 0.0f;
  if (std::fabs(cosine) <= 1.0f / 4096) cosine = 0.0f;
}

float TanDegrees(float degrees) {
  return F(std::tan(static_cast<double>(degrees * F(3.14159265358979323846 / 180.0))));
}

}  // namespace

// Scans for runs that can start a number and treats every other character as a separator. A sign
// also ends the run before it, so "10,20" gives 10 and 20, and "10-20" gives 10 and -20.
std::vector<float> Import::Numbers(std::string_view text) {
  std::vector<float> numbers;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (!(IsDigit(c) || IsSign(c) || c == '.')) {
      ++i;
      continue;
    }
    if (IsSign(c) && !(i + 1 < n && (IsDigit(text[i + 1]) || text[i + 1] == '.'))) {
      ++i;
      continue;
    }
    size_t j = i;
    if (IsSign(text[j])) ++j;
    while (j < n && (IsDigit(text[j]) || text[j] == '.')) ++j;
    if (j < n && (text[j] == 'e' || text[j] == 'E')) {
      ++j;
      if (j < n && IsSign(text[j])) ++j;
      while (j < n && IsDigit(text[j])) ++j;
    }
    // A run that cannot be read still takes its place as 0, so that the numbers after it keep
    // their positions as matrix arguments or as x and y.
    numbers.push_back(ParseNumber(text.substr(i, j - i)).value_or(0.0f));
    i = j;
  }
  return numbers;
}

float Import::ParseLength(std::string_view text, float fallback) {
  const std::string_view t = TextFile::Trim(text);
  const std::vector<float> numbers = Numbers(t);
  // The test for numbers comes first because it also covers empty text, on which back() would be
  // undefined. A percentage gives the fallback, as nothing here knows the length it refers to.
  if (numbers.empty() || t.back() == '%') return fallback;
  // A single character has no unit, and size() - 2 would wrap around and make substr throw.
  if (t.size() == 1) return numbers[0];
  const std::string_view unit = t.substr(t.size() - 2);
  // Units are converted at 96 to the inch: "25.4mm", "72pt" and "1in" all give 96. Any other
  // ending, "px" included, keeps the factor 1.
  double factor = 1.0;
  if (unit == "mm") {
    factor = 96.0 / 25.4;
  } else if (unit == "cm") {
    factor = 96.0 / 2.54;
  } else if (unit == "in") {
    factor = 96.0;
  } else if (unit == "pt") {
    factor = 96.0 / 72.0;
  } else if (unit == "pc") {
    factor = 16.0;
  }
  return F(numbers[0] * factor);
}

// An entry is either "c:" and a colour, which ends the search, or "r:" and the id to look up next.
// The limit of eight lookups ends circular references; those give empty text, like an unknown id.
std::string Import::ResolvePaint(std::string_view id) const {
  std::string key(id);
  for (int lookup = 0; lookup < 8; ++lookup) {
    auto entry = Paints.find(key);
    if (entry == Paints.end() || entry->second.size() < 2) return {};
    const std::string_view value = entry->second;
    if (value.substr(0, 2) == "c:") return std::string(value.substr(2));
    if (value.substr(0, 2) != "r:") return {};
    key = std::string(value.substr(2));
  }
  return {};
}

std::optional<uint32_t> Import::ParseColour(std::string_view text) const {
  std::string t = Lower(TextFile::Trim(text));
  // Nothing means that no paint is applied: AddShape then emits no fill or no stroke.
  if (t.empty() || t == "none" || t == "transparent") return std::nullopt;
  if (t.size() > 3 && t.substr(0, 4) == "url(") {
    // The id keeps its case: it is taken from the text as written.
    std::string_view original = TextFile::Trim(text);
    std::string_view id = original.substr(4);
    id = id.substr(0, id.find(')'));
    while (!id.empty() && (id.front() == '"' || id.front() == '\'' || id.front() == ' ')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '"' || id.back() == '\'' || id.back() == ' ')) id.remove_suffix(1);
    if (!id.empty() && id.front() == '#') id.remove_prefix(1);
    t = Lower(TextFile::Trim(ResolvePaint(id)));
    // A reference that leads to no colour is painted mid grey rather than dropped.
    if (t.empty()) t = "#808080";
    if (t == "none" || t == "transparent") return std::nullopt;
  }
  if (t == "currentcolor") t = "black";
  if (t[0] == '#') {
    std::string h = t.substr(1);
    // Short forms double each digit, so "#f80" becomes ff8800. A fourth digit is dropped here, and
    // digits beyond the sixth are cut off below.
    if (h.size() == 3 || h.size() == 4) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
    if (h.size() < 6) return std::nullopt;
    return 0xFF000000u | Hex6(std::string_view(h).substr(0, 6));
  }
  if (StartsWithNoCase(t, "rgb")) {
    const std::vector<float> numbers = Numbers(t);
    if (numbers.size() < 3) return std::nullopt;
    // One percent sign anywhere scales all three channels, so 20% gives 51.
    const double scale = t.find('%') != std::string::npos ? 2.55 : 1.0;
    return 0xFF000000u | Channel(numbers[0] * scale) << 16 | Channel(numbers[1] * scale) << 8 |
           Channel(numbers[2] * scale);
  }
  for (size_t at = t.find("grey"); at != std::string::npos; at = t.find("grey", at + 4)) t.replace(at, 4, "gray");
  return NamedColour(t);
}

Matrix Import::ParseTransform(std::string_view text) {
  Matrix result;
  size_t begin = 0;
  while (true) {
    const size_t open = text.find('(', begin);
    if (open == std::string_view::npos) break;
    const size_t close = text.find(')', open);
    if (close == std::string_view::npos) break;
    std::string name(text.substr(begin, open - begin));
    // A comma between two functions would otherwise stay at the front of the next name, as in
    // "translate(1),scale(2)".
    for (char& c : name)
      if (c == ',') c = ' ';
    name = Lower(TextFile::Trim(name));
    const std::vector<float> a = Numbers(text.substr(open + 1, close - open - 1));
    Matrix m;
    if (name == "matrix") {
      // The text lists the matrix by columns, while Affine takes it by rows.
      if (a.size() >= 6) m = Matrix::Affine(a[0], a[2], a[4], a[1], a[3], a[5]);
    } else if (name == "translate") {
      if (!a.empty()) m = Matrix::Translate(a[0], a.size() > 1 ? a[1] : 0.0f);
    } else if (name == "scale") {
      if (!a.empty()) m = Matrix::Scale(a[0], a.size() > 1 ? a[1] : a[0]);
    } else if (name == "rotate") {
      if (!a.empty()) {
        float sine, cosine;
        SinCos(a[0], sine, cosine);
        const float cx = a.size() >= 3 ? a[1] : 0.0f, cy = a.size() >= 3 ? a[2] : 0.0f;
        const float oneMinusCos = 1.0f - cosine;
        // The translation keeps the centre in place: rotate(90 10 20) has the offsets 30 and 10,
        // which map (10, 20) to itself.
        m = Matrix::Affine(cosine, -sine, sine * cy + oneMinusCos * cx, sine, cosine, -sine * cx + oneMinusCos * cy);
      }
    } else if (name == "skewx") {
      if (!a.empty()) m.SkewX = TanDegrees(a[0]);
    } else if (name == "skewy") {
      if (!a.empty()) m.SkewY = TanDegrees(a[0]);
    }
    // The function written last acts on a point first: "translate(10) scale(2)" takes x = 1 to 12.
    result = result * m;
    begin = close + 1;
  }
  return result;
}

}  // namespace gr::SvgFile
