#include "core/effects/drawing/PencilSketch1.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::PencilSketch1 {

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  return {p1, p2, RoundToInt32(p3 * 2.55), RoundToInt32(p4 * 1.28), Clamp(p5, 0, 100)};
}

namespace {

constexpr float kAngle = 0.5235988f;  // 30 degrees
constexpr int32_t kSeed = 1969;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

uint32_t A(uint32_t p) { return p >> 24; }
int64_t R(uint32_t p) { return (p >> 16) & 0xFF; }
int64_t G(uint32_t p) { return (p >> 8) & 0xFF; }
int64_t B(uint32_t p) { return p & 0xFF; }
int64_t Byte(int64_t v) { return Clamp<int64_t>(v, 0, 255); }

// The turned source in straight colour, the drawing that the scan writes
// (premultiplied, shared with the live view) and their size.
struct Sheet {
  std::vector<uint32_t> Turned;
  std::shared_ptr<PixelBuffer> Drawing;
  int32_t Width = 0, Height = 0;
};

// A straight colour with its alpha, premultiplied.
uint32_t Premultiplied(uint32_t alpha, uint32_t rgb) {
  if (alpha == 255) return 0xFF000000u | rgb;
  auto scale = [alpha](uint32_t c) { return (c * alpha + 127) / 255; };
  return alpha << 24 | scale((rgb >> 16) & 0xFF) << 16 | scale((rgb >> 8) & 0xFF) << 8 | scale(rgb & 0xFF);
}

// A small picture of the drawing as it stands, turned back and laid on white.
void PublishLiveView(const std::shared_ptr<PixelBuffer>& drawing, int32_t width, int32_t height,
                     EffectContext& context) {
  context.LiveView = [drawing, width, height] {
    int32_t liveWidth = std::max(1, width / 4), liveHeight = std::max(1, height / 4);
    float scale = std::min(static_cast<float>(liveWidth) / static_cast<float>(width),
                           static_cast<float>(liveHeight) / static_cast<float>(height));
    PixelBuffer now(drawing->Width, drawing->Height);
    for (size_t i = 0; i < now.Pixels.size(); ++i) {
      now.Pixels[i] = std::atomic_ref<uint32_t>(drawing->Pixels[i]).load(std::memory_order_relaxed);
    }
    PixelBuffer live = Rotate(now, liveWidth, liveHeight, -kAngle, false, scale);
    for (uint32_t& p : live.Pixels) p += (255 - A(p)) * 0x01010101u;
    return live;
  };
}

// The rows of the turned picture: each pixel that differs strongly from its
// left, upper and lower-left neighbours becomes an edge stroke, every other
// pixel is shaded from the texture row; the result lands one pixel up and
// to the left. The generator is walked in scan order on one thread; what it
// needs of each pixel (nothing, a shade or an edge) is found first on the
// workers, and the pixels are drawn on the workers from its draws after.
class Scan {
 public:
  Scan(Sheet& sheet, const Settings& settings, const Texture& texture, DelphiRandom& random)
      : S(sheet), P(settings), Tex(texture), Random(random) {}

  // Rows [first, end) of the turned picture (1 <= first, end <= height - 1).
  void Rows(int32_t first, int32_t end, const EffectContext& context) {
    const size_t w = static_cast<size_t>(S.Width), count = static_cast<size_t>(end - first) * w;
    if (Kinds.size() < count) {
      Kinds.resize(count);
      Draws.resize(count);
    }
    WorkTeam team;
    team.For(end - first, [&](int64_t k) { Classify(first + static_cast<int32_t>(k), &Kinds[k * w]); });
    for (int32_t y = first; y < end; ++y) {
      context.Checkpoint();
      if (y % 200 == 0) context.ReportProgress(RoundToInt32(static_cast<double>(y) * 90 / S.Height + 5));
      Walk(y, &Kinds[(y - first) * w], &Draws[(y - first) * w]);
    }
    team.For(end - first, [&](int64_t k) {
      Draw(first + static_cast<int32_t>(k), &Kinds[k * w], &Draws[k * w]);
    });
  }

 private:
  enum Kind : uint8_t { kEmpty, kShade, kEdge };
  // A shade's draws: the texture row, the flag and the column's extra step.
  static constexpr uint32_t kFlag = 1u << 30, kStep = 1u << 31;

  static uint32_t Visible(uint32_t p) { return A(p) < 10 ? kOpaqueWhite : p; }

  void Put(size_t i, uint32_t k, uint32_t out) const {
    const size_t target = i - static_cast<size_t>(S.Width) - 1;
    std::atomic_ref<uint32_t>(S.Drawing->Pixels[target]).store(Premultiplied(A(k), out), std::memory_order_relaxed);
  }

  // Finds each pixel's kind, and draws the edges: they take no draws.
  void Classify(int32_t y, uint8_t* kinds) const {
    const size_t w = static_cast<size_t>(S.Width);
    for (size_t x = 1; x + 1 < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint32_t k = S.Turned[i];
      if (A(k) < 10) {
        kinds[x] = kEmpty;
        continue;
      }
      const uint32_t left = Visible(S.Turned[i - 1]), upLeft = Visible(S.Turned[i - w - 1]);
      const uint32_t up = Visible(S.Turned[i - w]), downLeft = Visible(S.Turned[i + w - 1]);
      const int64_t d1 = (BrushKit::ColourDifference(k, left) + BrushKit::ColourDifference(k, upLeft)) / 4;
      const int64_t d2 = (BrushKit::ColourDifference(k, up) + BrushKit::ColourDifference(k, downLeft)) / 4;
      if (d1 < P.EdgeThreshold && d2 < P.EdgeThreshold) {
        kinds[x] = kShade;
      } else {
        kinds[x] = kEdge;
        Put(i, k, Edge(left, d1, d2));
      }
    }
  }

  // The generator's draws of one row, in the order the pixels take them.
  void Walk(int32_t y, const uint8_t* kinds, uint32_t* draws) {
    int32_t row = y % (Tex.Height - 2) + 1;
    for (int32_t x = 1; x < S.Width - 1; ++x) {
      if (kinds[x] == kEmpty) continue;
      if (Random.Next(100) > 91) {
        row = Random.Next(Tex.Height - 3) + 1;
        Flag = Random.Next(100) > 50;
      }
      if (kinds[x] == kShade) {
        draws[x] = static_cast<uint32_t>(row) | (Flag ? kFlag : 0u) | (Random.Next(2) != 0 ? kStep : 0u);
      } else {
        Flag = Random.Next(100) > 50;
        row = Random.Next(Tex.Height - 3) + 1;
      }
    }
  }

  // Draws the shaded pixels from their draws.
  void Draw(int32_t y, const uint8_t* kinds, const uint32_t* draws) const {
    const size_t w = static_cast<size_t>(S.Width);
    for (size_t x = 1; x + 1 < w; ++x) {
      if (kinds[x] != kShade) continue;
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint32_t k = S.Turned[i];
      Put(i, k, Shade(k, Visible(S.Turned[i - 1]), draws[x]));
    }
  }

  // Mixes the coloured value with its grey by the colour share.
  uint32_t Mix(int64_t r, int64_t g, int64_t b, int64_t grey) const {
    auto one = [&](int64_t c) { return static_cast<uint32_t>((c * P.ColourShare + grey * (100 - P.ColourShare)) / 100); };
    return one(r) << 16 | one(g) << 8 | one(b);
  }

  uint32_t Shade(uint32_t k, uint32_t left, uint32_t draws) const {
    const int64_t g = (3 * R(k) + 6 * G(k) + B(k)) / 10;
    const int32_t row = static_cast<int32_t>(draws & (kFlag - 1));
    int64_t column = std::min<int64_t>(Tex.Width - 1, 2 * g + ((draws & kStep) != 0 ? 1 : 0));
    int64_t t = Tex.Grey[static_cast<size_t>(row) * Tex.Width + column];
    int64_t v = g - t + 2 * int64_t{P.Brightness} - 254;
    if ((draws & kFlag) != 0) v = v + g / 2;
    v = v + (g * P.Contrast) / 64 - P.Contrast;
    // The left neighbour's colour, quantised to steps of ten.
    int64_t qr = R(left) / 10 * 10, qg = G(left) / 10 * 10, qb = B(left) / 10 * 10;
    int64_t grey = Byte((qr + qg + qb) / 3 + v);
    return Mix(Byte(qr + v), Byte(qg + v), Byte(qb + v), grey);
  }

  uint32_t Edge(uint32_t left, int64_t d1, int64_t d2) const {
    int64_t e = 255 - 4 * int64_t{P.EdgeDarkness} - d1 - d2;
    int64_t cr = Byte(R(left) + e), cg = Byte(G(left) + e), cb = Byte(B(left) + e);
    return Mix(cr, cg, cb, (cr + cg + cb) / 3);
  }

  Sheet& S;
  const Settings& P;
  const Texture& Tex;
  DelphiRandom& Random;
  bool Flag = false;  // kept from pixel to pixel and row to row
  std::vector<uint8_t> Kinds;
  std::vector<uint32_t> Draws;
};

// The drawing, written one pixel up and left of what it shows, leaves a
// strip along the right and bottom of the turned-back picture uncovered, and
// the turns soften the edges. What the drawing leaves uncovered of a source
// pixel that is not empty is paper: white, up to the source's own alpha.
void FillWithPaper(PixelBuffer& result, const PixelBuffer& source) {
  WorkTeam().ForRanges(static_cast<int64_t>(result.Pixels.size()), [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      uint32_t covered = A(result.Pixels[i]), wanted = A(source.Pixels[i]);
      if (wanted >= 10 && covered < wanted) result.Pixels[i] += (wanted - covered) * 0x01010101u;
    }
  });
}

// The rows a band of the scan takes: the generator's walk waits for the
// band's kinds, and the workers for the walk.
constexpr int32_t kBandRows = 32;

void DrawRows(Scan& scan, int32_t turnedHeight, const EffectContext& context) {
  for (int32_t y = 1; y < turnedHeight - 1; y += kBandRows) {
    scan.Rows(y, std::min(y + kBandRows, turnedHeight - 1), context);
  }
}

// A premultiplied picture in straight colour, in place and on the workers
// (the turned picture is large, and a copy of it a fresh page at a time).
void ToStraightColour(PixelBuffer& picture) {
  WorkTeam().ForRanges(static_cast<int64_t>(picture.Pixels.size()), [&](int64_t begin, int64_t end) {
    for (uint32_t* p = picture.Pixels.data() + begin; p != picture.Pixels.data() + end; ++p) {
      const uint32_t a = A(*p);
      if (a == 255 || a == 0) {
        *p = a == 0 ? 0u : *p;
        continue;
      }
      auto straight = [a](uint32_t c) { return std::min<uint32_t>((c * 255 + a / 2) / a, 255); };
      *p = straight(*p & 0xFF) | straight((*p >> 8) & 0xFF) << 8 | straight((*p >> 16) & 0xFF) << 16 | a << 24;
    }
  });
}

}  // namespace

Size TurnedSize(int32_t width, int32_t height) {
  double c = std::fabs(F(StableMath::Cos(kAngle))), s = std::fabs(F(StableMath::Sin(kAngle)));
  return {ToInt32(std::ceil(width * c + height * s)), ToInt32(std::ceil(width * s + height * c))};
}

PixelBuffer Rotate(const PixelBuffer& image, int32_t targetWidth, int32_t targetHeight, float angle, bool readBack,
                   float scale) {
  PixelBuffer target(targetWidth, targetHeight);
  {
    Canvas canvas(target);
    canvas.Clear(0x00FFFFFFu);
    canvas.Translate(targetWidth * 0.5f, targetHeight * 0.5f);
    canvas.Scale(scale, scale);
    float cos = F(StableMath::Cos(angle)), sin = F(StableMath::Sin(angle));
    canvas.Concat(Matrix::Affine(cos, -sin, 0.0f, sin, cos, 0.0f));
    canvas.DrawImage(image, -image.Width * 0.5f, -image.Height * 0.5f, SamplingOptions::Mitchell());
    canvas.Flush();
  }
  if (readBack) ToStraightColour(target);
  return target;
}

Texture LoadTexture() {
  constexpr const char* kName = "PencilTexture.jpg";
  auto bytes = Assets::Find(kName);
  std::unique_ptr<PictureReader> reader;
  if (bytes) reader = OpenJpegBytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  std::optional<PixelBuffer> picture;
  if (reader) picture = WicDecoder::DecodeReader(*reader, 0);
  if (!picture || picture->Width < 3 || picture->Height < 4) throw IoError(std::string("cannot decode ") + kName);
  Texture texture;
  texture.Width = picture->Width;
  texture.Height = picture->Height;
  texture.Grey.resize(picture->Pixels.size());
  for (size_t i = 0; i < texture.Grey.size(); ++i) {
    uint32_t p = picture->Pixels[i];
    texture.Grey[i] = static_cast<uint8_t>((R(p) + G(p) + B(p)) / 3);
  }
  return texture;
}

const Texture& SharedTexture() {
  static const Texture texture = LoadTexture();
  return texture;
}

PixelBuffer Draw(const PixelBuffer& source, const Settings& settings, const Texture& texture,
                 EffectContext& context) {
  const int32_t width = source.Width, height = source.Height;
  DelphiRandom random = context.NewRandom(kSeed);
  const Size turned = TurnedSize(width, height);
  Sheet sheet{Rotate(source, turned.Width, turned.Height, kAngle, true, 1.0f).Pixels,
              std::make_shared<PixelBuffer>(turned.Width, turned.Height), turned.Width, turned.Height};
  context.ReportProgress(5);

  if (context.LiveViewWanted) PublishLiveView(sheet.Drawing, width, height, context);
  Scan scan(sheet, settings, texture, random);
  DrawRows(scan, turned.Height, context);
  std::vector<uint32_t>().swap(sheet.Turned);  // no longer needed: keep the peak low

  PixelBuffer result = Rotate(*sheet.Drawing, width, height, -kAngle, false, 1.0f);
  FillWithPaper(result, source);
  context.ReportProgress(100);
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width == 0 || source.Height == 0) return source.Clone();
  return Draw(source, Settings::From(p1, p2, p3, p4, p5), SharedTexture(), context);
}

static const EffectRegistration registration{100, &Apply};

}  // namespace gr::PencilSketch1
