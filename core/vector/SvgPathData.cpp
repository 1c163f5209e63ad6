// SVG path data: every command in its absolute and relative form, implicit
// repetition of the last command, smooth curves reflecting their neighbour's
// control point, and elliptical arcs turned into cubic pieces. Data that
// breaks the grammar anywhere gives no path at all.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/vector/SvgGeometry.h"

namespace gr::SvgGeometry {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A reader serves one parse: Read moves Result out when the data ends. Positions are kept as
// absolute doubles and narrowed to float only when handed to the path, so long runs of relative
// commands do not add up float rounding.
class PathDataReader {
 public:
  explicit PathDataReader(std::string_view data) : Data(data) {}

  std::optional<Path> Read() {
    SkipSeparators();
    if (At >= Data.size()) return std::nullopt;
    char command = 0;
    while (true) {
      SkipSeparators();
      if (At >= Data.size()) break;
      const char c = Data[At];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        command = c;
        ++At;
        // The first command has to be a move; "L 5 5" on its own is refused here.
        if (Result.Verbs.empty() && command != 'M' && command != 'm') return std::nullopt;
      } else {
        // Numbers repeat the last command; after a move they are lines.
        if (command == 0 || command == 'Z' || command == 'z') return std::nullopt;
        // "m 1 1 2 0 0 2" is one move and two lines. The case is kept, so pairs after a relative
        // move stay relative.
        if (command == 'M') command = 'L';
        if (command == 'm') command = 'l';
      }
      // Every pass either consumes input or fails: a letter was stepped over above, and a repeated
      // command has at least one number to read, so the loop ends.
      if (!Execute(command)) return std::nullopt;
    }
    return std::move(Result);
  }

 private:
  void SkipSeparators() {
    while (At < Data.size() && (IsSpace(Data[At]) || Data[At] == ',')) ++At;
  }

  // Finds the extent of the number by hand, then converts exactly that span. No separator is
  // needed where a sign or a second dot starts a new number: "10-5" gives 10 and -5, "1.5.5" gives
  // 1.5 and .5.
  bool Number(double& value) {
    SkipSeparators();
    size_t i = At;
    if (i < Data.size() && (Data[i] == '+' || Data[i] == '-')) ++i;
    const size_t digitsFrom = i;
    while (i < Data.size() && IsDigit(Data[i])) ++i;
    // Digits on both sides of the dot count together, so "5." and ".5" pass while "." or a lone
    // sign fails.
    size_t digits = i - digitsFrom;
    if (i < Data.size() && Data[i] == '.') {
      ++i;
      const size_t fractionFrom = i;
      while (i < Data.size() && IsDigit(Data[i])) ++i;
      digits += i - fractionFrom;
    }
    if (digits == 0) return false;
    if (i < Data.size() && (Data[i] == 'e' || Data[i] == 'E')) {
      size_t j = i + 1;
      if (j < Data.size() && (Data[j] == '+' || Data[j] == '-')) ++j;
      // An exponent belongs to the number only if a digit follows; otherwise the number ends
      // before the letter.
      if (j < Data.size() && IsDigit(Data[j])) {
        while (j < Data.size() && IsDigit(Data[j])) ++j;
        i = j;
      }
    }
    // from_chars reads '.' whatever the locale; it takes no leading '+'.
    const char* first = Data.data() + At + (Data[At] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, Data.data() + i, value);
    // A value outside the range of double, such as 1e999, fails here and with it the whole path.
    if (ec != std::errc() || ptr != Data.data() + i) return false;
    At = i;
    return std::isfinite(value);
  }

  // Takes a single character, so flags may be run together with what follows: in "A5 5 0 0110 20"
  // the flags are 0 and 1 and the end point is 10, 20.
  bool Flag(bool& value) {
    SkipSeparators();
    if (At >= Data.size() || (Data[At] != '0' && Data[At] != '1')) return false;
    value = Data[At++] == '1';
    return true;
  }

  bool Pair(double& x, double& y, bool relative) {
    if (!Number(x) || !Number(y)) return false;
    // Current does not change until the whole command is read, so all points of a relative curve
    // count from its start: at (10, 10), "c 1 0 2 0 3 0" gives (11, 10), (12, 10) and (13, 10).
    if (relative) {
      x += Current.X;
      y += Current.Y;
    }
    return true;
  }

  static float Fl(double v) { return static_cast<float>(v); }

  // Reads the arguments of one command, appends its segment and only then updates the state that
  // the next command builds on.
  bool Execute(char command) {
    const bool relative = command >= 'a' && command <= 'z';
    const char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
    double x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    PointD control = Current;
    switch (upper) {
      case 'M':
        if (!Pair(x, y, relative)) return false;
        Result.MoveTo(Fl(x), Fl(y));
        Start = {x, y};
        break;
      case 'L':
        if (!Pair(x, y, relative)) return false;
        Result.LineTo(Fl(x), Fl(y));
        break;
      case 'H':
        if (!Number(x)) return false;
        if (relative) x += Current.X;
        y = Current.Y;
        Result.LineTo(Fl(x), Fl(y));
        break;
      case 'V':
        if (!Number(y)) return false;
        if (relative) y += Current.Y;
        x = Current.X;
        Result.LineTo(Fl(x), Fl(y));
        break;
      case 'C':
        if (!Pair(x1, y1, relative) || !Pair(x2, y2, relative) || !Pair(x, y, relative)) return false;
        Result.CubicTo(Fl(x1), Fl(y1), Fl(x2), Fl(y2), Fl(x), Fl(y));
        control = {x2, y2};
        break;
      case 'S':
        if (!Pair(x2, y2, relative) || !Pair(x, y, relative)) return false;
        x1 = Current.X, y1 = Current.Y;
        // The neighbour's control point is mirrored through the current point: with Current (10,
        // 0) and LastControl (8, 5) the new one is (12, -5). After any other command it stays at
        // the current point.
        if (LastCommand == 'C' || LastCommand == 'S') x1 = 2 * Current.X - LastControl.X, y1 = 2 * Current.Y - LastControl.Y;
        Result.CubicTo(Fl(x1), Fl(y1), Fl(x2), Fl(y2), Fl(x), Fl(y));
        control = {x2, y2};
        break;
      case 'Q':
        if (!Pair(x1, y1, relative) || !Pair(x, y, relative)) return false;
        Result.QuadTo(Fl(x1), Fl(y1), Fl(x), Fl(y));
        control = {x1, y1};
        break;
      case 'T':
        if (!Pair(x, y, relative)) return false;
        x1 = Current.X, y1 = Current.Y;
        if (LastCommand == 'Q' || LastCommand == 'T') x1 = 2 * Current.X - LastControl.X, y1 = 2 * Current.Y - LastControl.Y;
        Result.QuadTo(Fl(x1), Fl(y1), Fl(x), Fl(y));
        // The reflected point is stored although it was not in the data, so a run of T commands
        // keeps reflecting from one to the next.
        control = {x1, y1};
        break;
      case 'A': {
        double rx = 0, ry = 0, rotation = 0;
        bool large = false, sweep = false;
        if (!Number(rx) || !Number(ry) || !Number(rotation) || !Flag(large) || !Flag(sweep) || !Pair(x, y, relative))
          return false;
        Arc(rx, ry, rotation, large, sweep, x, y);
        break;
      }
      case 'Z':
        Result.Close();
        // Closing returns to the start of the subpath, so after "M10 10 h5 z" a relative command
        // counts from (10, 10).
        x = Start.X, y = Start.Y;
        break;
      default:
        return false;
    }
    Current = {x, y};
    LastControl = control;
    LastCommand = upper;
    return true;
  }

  // The endpoint form of an arc turned into its centre form, radii enlarged
  // when they cannot reach the end point.
  void Arc(double rx, double ry, double rotation, bool large, bool sweep, double x, double y) {
    const double x0 = Current.X, y0 = Current.Y;
    if (x0 == x && y0 == y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // A flat ellipse becomes a straight line, which also keeps the divisions by the radii below
    // from dividing by zero.
    if (rx == 0 || ry == 0) {
      Result.LineTo(Fl(x), Fl(y));
      return;
    }
    const double phi = std::fmod(rotation, 360.0) * kPi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin: the
    // start is (px, py) and the end (-px, -py).
    const double px = cosPhi * dx + sinPhi * dy, py = -sinPhi * dx + cosPhi * dy;
    const double lambda = (px * px) / (rx * rx) + (py * py) / (ry * ry);
    // Above 1 the ellipse cannot span the chord. From (0, 0) to (10, 0) with radii 1, lambda is 25
    // and both radii grow to 5.
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * py * py - ry * ry * px * px;
    const double denominator = rx * rx * py * py + ry * ry * px * px;
    // After enlarging, the numerator is zero but for rounding; the clamp keeps a tiny negative
    // from becoming NaN.
    double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0.0;
    // Two centres fit, and the sign picks one. From (0, 0) to (10, 0) with radii 13 the
    // coefficient is 2.4: differing flags give centre (5, 12), equal ones (5, -12).
    if (large == sweep) coefficient = -coefficient;
    const double cxp = coefficient * rx * py / ry, cyp = -coefficient * ry * px / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (x0 + x) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (y0 + y) / 2;
    const double ux = (px - cxp) / rx, uy = (py - cyp) / ry;
    const double vx = (-px - cxp) / rx, vy = (-py - cyp) / ry;
    const double theta = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // atan2 gives the shorter way round; a full turn is added or taken off when that runs against
    // sweep. Around (5, 12) above, about 45 degrees becomes -315 without sweep.
    if (!sweep && delta > 0) delta -= 2 * kPi;
    if (sweep && delta < 0) delta += 2 * kPi;
    AppendArc(Result, cx, cy, rx, ry, phi, theta, delta, PointD{x, y});
  }

  std::string_view Data;
  size_t At = 0;
  Path Result;
  PointD Current, Start, LastControl;
  // Kept in upper case, so the tests in S and T cover relative curves too.
  char LastCommand = 0;
};

}  // namespace

std::optional<Path> ParsePathData(std::string_view data) { return PathDataReader(data).Read(); }

}  // namespace gr::SvgGeometry
