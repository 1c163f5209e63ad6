// The flow blend (wet paint dragged along the stroke direction where the
// picture is flat) and the finishing: relief lighting of the painted
// surface, the canvas weave, varnish and the conversion to 24-bit bytes.
#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/effects/EffectContext.h"
#include "core/effects/PauseGate.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Softens wet paint along the stroke direction, then turns the painted planes into the final lit
// image. FlowBlend works first and changes Canvas and PaintHeight in place, guided by Orientation
// and by how flat Reference is. Finish then reads those planes with ReliefMap, builds a height
// surface from them, and shades Canvas by its slopes. Both free planes as they go: FlowBlend uses
// up Reference, while Finish uses up Coverage, ReliefMap and PaintHeight, so FlowBlend has to come
// before Finish and neither can be repeated on the same planes. Pixel work runs in bands of rows
// on Team.
size_t At(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

}  // namespace

// Works on a reduced grid: each cell averages colour and height along the orientation lines, and
// only the difference from the cell's old value is enlarged and added to the full-size planes.
// Detail finer than a cell therefore survives the blend.
void Painter::FlowBlend() {
  if (!(Style.FlowBlendAmount > 0)) return;
  ReliefTask.get();
  const int w = Width, h = Height;
  std::vector<float> weight = ZeroedVector<float>(static_cast<size_t>(PixelCount));
  CpMath::ParallelBands(&Team, h, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      const int up = std::max(0, y - 1), down = std::min(h - 1, y + 1);
      for (int x = 0; x < w; ++x) {
        const int left = std::max(0, x - 1), right = std::min(w - 1, x + 1);
        float sum = 0;
        for (const auto& plane : Reference) {
          sum += std::fabs(plane[At(right, y, w)] - plane[At(left, y, w)]) +
                 std::fabs(plane[At(x, down, w)] - plane[At(x, up, w)]);
        }
        weight[At(x, y, w)] = sum;
      }
    }
  });
  // The weights were the last use of Reference in this pass, so its memory goes before the reduced
  // planes are allocated.
  for (auto& plane : Reference) ReleaseStorage(plane);
  CpMath::GaussBlur(weight, w, h, 3 * Scale, &Team);
  // Turns busyness into blend strength: a blurred difference of 0.01 keeps the full
  // FlowBlendAmount, 0.035 about half of it, and from about 0.06 on nothing is left.
  for (float& g : weight) g = Style.FlowBlendAmount * (1 - PassSmoothstep((g - 0.01f) / 0.049999997f));

  float f = std::max(1.0f, Scale);
  const int gw = std::max(1, RoundToInt32(static_cast<float>(w) / f));
  const int gh = std::max(1, RoundToInt32(static_cast<float>(h) / f));
  // The cell size is recomputed from the rounded column count so that the columns span the width
  // exactly. Rows share it and may overshoot: w = 1000, h = 500 and Scale 3 give gw = 333, f =
  // 3.003 and gh = 167, which reaches 501.5. That is why direction() clamps its pixel.
  f = static_cast<float>(w) / static_cast<float>(gw);
  // Index 3 is the paint height, which is blended like a colour channel but stored differently at
  // the end.
  std::vector<float>* planes[4] = {&Canvas[0], &Canvas[1], &Canvas[2], &PaintHeight};
  std::vector<float> reduced[4];
  for (int m = 0; m < 4; ++m) reduced[m] = CellMeans(*planes[m], gw, gh, f);
  const std::vector<float> reducedWeight = CellMeans(weight, gw, gh, f);
  std::vector<float> correction[4];
  for (auto& c : correction) c = ZeroedVector<float>(static_cast<size_t>(gw) * static_cast<size_t>(gh));
  const auto cosTable = CpMath::CosTable(), sinTable = CpMath::SinTable();
  auto direction = [&](float x, float y, float& c, float& d) {
    const int px = std::min(w - 1, ToInt32(x * f)), py = std::min(h - 1, ToInt32(y * f));
    const uint8_t k = Orientation[At(px, py, w)];
    c = cosTable[k];
    d = sinTable[k];
  };
  // Each cell writes only its own correction and reads the unchanged reduced planes, so the split
  // into bands can't affect the result.
  CpMath::ParallelBands(&Team, gh, [&](int from, int to) {
    for (int j = from; j <= to; ++j) {
      for (int i = 0; i < gw; ++i) {
        const size_t cell = At(i, j, gw);
        if (reducedWeight[cell] < 0.02f) continue;
        float v[4];
        for (int m = 0; m < 4; ++m) v[m] = reduced[m][cell];
        // The cell counts itself with weight 1, which also keeps the later division away from
        // zero.
        float e = 1;
        // Two walks of up to ten cells leave the centre, the second one in the opposite direction.
        for (int k = 0; k < 2; ++k) {
          float x = static_cast<float>(i) + 0.5f, y = static_cast<float>(j) + 0.5f;
          float c = 0, d = 0;
          direction(x, y, c, d);
          if (k == 1) {
            c = -c;
            d = -d;
          }
          for (int l = 1; l <= 10; ++l) {
            float cx = 0, cy = 0;
            direction(x, y, cx, cy);
            // An orientation has no sign, so a step pointing against the previous one is flipped;
            // otherwise the walk could turn back on itself.
            if (c * cx + d * cy < 0) {
              cx = -cx;
              cy = -cy;
            }
            x += cx;
            y += cy;
            if (x < 0 || y < 0 || x >= static_cast<float>(gw) || y >= static_cast<float>(gh)) break;
            const size_t at = At(ToInt32(x), ToInt32(y), gw);
            // Influence falls linearly from 10/11 at the first step to 1/11 at the tenth, and busy
            // cells contribute little. With all weights at 1, each walk adds 5 and e ends at 11.
            const float a = reducedWeight[at] * (1 - static_cast<float>(l) / 11);
            for (int m = 0; m < 4; ++m) v[m] += a * reduced[m][at];
            e += a;
            c = cx;
            d = cy;
          }
        }
        for (int m = 0; m < 4; ++m) correction[m][cell] = v[m] / e - reduced[m][cell];
      }
    }
  });

  std::vector<int> column(static_cast<size_t>(w));
  std::vector<float> columnFraction(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    // Pixel centres are mapped to cell centres. The upper limit keeps the right neighbour inside
    // the grid: for gw = 100, u stops at 98.999, so column 98 still has column 99 beside it.
    const float u =
        std::clamp((static_cast<float>(x) + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(gw) - 1.001f);
    column[static_cast<size_t>(x)] = ToInt32(u);
    columnFraction[static_cast<size_t>(x)] = u - static_cast<float>(ToInt32(u));
  }
  CpMath::ParallelBands(&Team, h, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      const float vy = std::clamp((static_cast<float>(y) + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(gh) - 1.001f);
      const int r = ToInt32(vy);
      const float t = vy - static_cast<float>(r);
      for (int x = 0; x < w; ++x) {
        const size_t p = At(x, y, w);
        const float g = weight[p];
        if (g < 0.02f) continue;
        const int ci = column[static_cast<size_t>(x)];
        const float fx = columnFraction[static_cast<size_t>(x)];
        for (int m = 0; m < 4; ++m) {
          const std::vector<float>& cor = correction[m];
          float value = 0;
          // A grid only one cell wide or tall has no second neighbour on that axis, so
          // interpolation drops the axis.
          if (gw < 2 && gh < 2) {
            value = cor[0];
          } else if (gw < 2) {
            value = cor[At(0, r, gw)] * (1 - t) + cor[At(0, r + 1, gw)] * t;
          } else if (gh < 2) {
            value = cor[At(ci, 0, gw)] * (1 - fx) + cor[At(ci + 1, 0, gw)] * fx;
          } else {
            const float top = cor[At(ci, r, gw)] * (1 - fx) + cor[At(ci + 1, r, gw)] * fx;
            const float bottom = cor[At(ci, r + 1, gw)] * (1 - fx) + cor[At(ci + 1, r + 1, gw)] * fx;
            value = top * (1 - t) + bottom * t;
          }
          std::vector<float>& plane = *planes[m];
          if (m < 3) {
            // The atomic store lets a thread that reads Canvas atomically at the same time get a
            // whole value; relaxed order promises nothing about the order between pixels.
            std::atomic_ref<float>(plane[p]).store(plane[p] + value * g, std::memory_order_relaxed);
          } else {
            plane[p] += value * g;
          }
        }
      }
    }
  });
}

// Builds the relief first, then lights every pixel once. The intermediate planes must be complete
// before the last loop, because it reads neighbours across band borders.
BgrImage Painter::Finish() {
  ReliefTask.get();
  // Pausing and cancelling are handled before any plane is released, so a cancel here leaves the
  // planes as they were.
  PauseGate::Wait();
  if (Context != nullptr) Context->Cancel.ThrowIfCancellationRequested();
  const int w = Width, h = Height;
  const size_t n = static_cast<size_t>(PixelCount);
  const float s = Scale;

  // Each pixel's own value, in bands of rows on the team.
  auto perPixel = [&](const auto& value) {
    CpMath::ParallelBands(&Team, h, [&](int from, int to) {
      // The band's last row is inclusive, hence the end index at the start of row to + 1.
      for (size_t i = At(0, from, w); i < At(0, to + 1, w); ++i) value(i);
    });
  };
  // Each plane goes as soon as the last step that reads it is done, so that
  // the finishing holds the fewest full-size planes at once. Coverage is
  // read no more.
  ReleaseStorage(Coverage);
  std::vector<float> contrast = ZeroedVector<float>(n);
  perPixel([&](size_t i) { contrast[i] = 0.299f * Canvas[0][i] + 0.587f * Canvas[1][i] + 0.114f * Canvas[2][i]; });
  {
    const std::vector<float> blurred = CpMath::GaussBlurCopy(contrast, w, h, std::max(2.0f, 4 * s), &Team);
    // Local contrast is the distance of the lightness from its own blur; blurring it again spreads
    // it over the neighbourhood.
    perPixel([&](size_t i) { contrast[i] = std::fabs(contrast[i] - blurred[i]); });
  }
  CpMath::GaussBlur(contrast, w, h, std::max(2.0f, 4 * s), &Team);
  std::vector<float> fine = ZeroedVector<float>(n);
  perPixel([&](size_t i) {
    // Flat areas keep a fifth of the relief and contrasty ones all of it. The ramp runs from 0.006
    // to 0.03, so a contrast of 0.018 gives 0.6.
    fine[i] = ReliefMap[i] * (0.2f + 0.8f * PassSmoothstep((contrast[i] - 0.006f) * 41.666666666666664f));
  });
  ReleaseStorage(contrast);
  ReleaseStorage(ReliefMap);
  // Stays 1 up to scale 2.25 and then grows with the square root: scale 9 gives 2, and k becomes
  // 4.2.
  const float root = std::max(1.0f, std::sqrt(s / 2.25f));
  const float k = 2.1f * root;
  const PainterStyle& st = Style;
  const int tile = std::max(1, WeaveTileSize);
  std::vector<float> surface = ZeroedVector<float>(n);
  {
    const std::vector<float> p1 = CpMath::GaussBlurCopy(PaintHeight, w, h, std::max(0.8f, 1.5f * s), &Team);
    const std::vector<float> p2 = CpMath::GaussBlurCopy(PaintHeight, w, h, 6 * s, &Team);
    CpMath::ParallelBands(&Team, h, [&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        // Adding the crop offset gives a crop the same weave that the whole picture would have at
        // that place.
        const size_t row = static_cast<size_t>((y + CropTop) % tile) * static_cast<size_t>(tile);
        for (int x = 0; x < w; ++x) {
          const size_t i = At(x, y, w);
          const float weave =
              WeaveTile.empty() ? 0.0f : WeaveTile[row + static_cast<size_t>((x + CropLeft) % tile)];
          // Thick paint hides the canvas: at height 1 only about 22 percent of the weave remains.
          const float canvas =
              st.CanvasTexture * 0.3f * weave * static_cast<float>(StableMath::Exp(-1.5 * PaintHeight[i]));
          // The difference of two blurs keeps brush-sized ridges and drops broad height changes,
          // which would otherwise tilt whole areas.
          surface[i] = 0.6f * (canvas + st.Relief * (0.15f * (p1[i] - p2[i]) + k * fine[i]));
        }
      }
    });
  }
  ReleaseStorage(PaintHeight);
  CpMath::GaussBlur(surface, w, h, 0.5f, &Team);
  const std::vector<float> fineBlur = CpMath::GaussBlurCopy(fine, w, h, 2 * root, &Team);
  const std::vector<float> surfaceBlur = CpMath::GaussBlurCopy(surface, w, h, std::max(1.0f, 1.5f * s), &Team);
  const float u = 1.1f * st.Relief;

  // Unit vectors with y pointing down: the light comes from the upper left, and the second vector
  // lies halfway between it and a viewer straight above.
  constexpr float lx = -0.5014059f, ly = -0.60168713f, lz = 0.6217433f;
  constexpr float hx = -0.27840906f, hy = -0.33409092f, hz = 0.9004841f;
  constexpr float flatDiffuse = 0.6217433f;
  // Diffuse and specular values of a level surface. They are subtracted below, so level paint is
  // neither lightened nor darkened by the lighting.
  const float flatSpecular = st.Gloss * CpMath::Curve(0.9004841f, st.Shininess);

  BgrImage result(w, h);
  CpMath::ParallelBands(&Team, h, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      const int up = std::max(0, y - 1), down = std::min(h - 1, y + 1);
      uint8_t* out = &result.Data[static_cast<size_t>(y) * static_cast<size_t>(result.Stride)];
      for (int x = 0; x < w; ++x) {
        const size_t i = At(x, y, w);
        const int left = std::max(0, x - 1), right = std::min(w - 1, x + 1);
        float c[3] = {Canvas[0][i], Canvas[1][i], Canvas[2][i]};
        // Varnish yellows the paint: at full strength red keeps 96 percent, green 88 and blue 65.
        if (st.Varnish > 0) {
          c[0] *= 1 - 0.04f * st.Varnish;
          c[1] *= 1 - 0.12f * st.Varnish;
          c[2] *= 1 - 0.35f * st.Varnish;
        }
        const float t = fine[i] - fineBlur[i];
        if (t > 0) {
          for (float& v : c) v *= 1 + t * u;
        } else {
          // Hollows are darkened by division, blue most and red least, so they turn warmer. For t
          // = -0.1 and u = 1.1 the divisors are 1.088, 1.11 and 1.154.
          c[0] /= 1 - t * 0.8f * u;
          c[1] /= 1 - t * u;
          c[2] /= 1 - t * 1.4f * u;
        }
        // Left minus right and up minus down give the normal's tilt, so a slope rising to the
        // right faces the light and brightens.
        const float dx = surface[At(left, y, w)] - surface[At(right, y, w)];
        const float dy = surface[At(x, up, w)] - surface[At(x, down, w)];
        const float len = std::sqrt(dx * dx + dy * dy + 1);
        const float nx = dx / len, ny = dy / len, nz = 1 / len;
        const float j = nx * hx + ny * hy + nz * hz;
        const float dd = nx * lx + ny * ly + nz * lz - flatDiffuse;
        const float mx = surfaceBlur[At(left, y, w)] - surfaceBlur[At(right, y, w)];
        const float my = surfaceBlur[At(x, up, w)] - surfaceBlur[At(x, down, w)];
        const float db = (lx * mx + ly * my + lz) / std::sqrt(mx * mx + my * my + 1) - flatDiffuse;
        // Fine slopes facing the light count fully, those facing away only 0.3, and the broad
        // shape can only darken. With dd and db both -0.1 the shade is 0.88.
        const float shade = 1 + 1.2f * (0.7f * std::min(0.0f, db) + std::max(0.0f, dd) + 0.3f * std::min(0.0f, dd));
        // A normal turned away from the halfway vector gets no highlight and skips the curve.
        const float specular = j > 0 ? CpMath::Curve(j, st.Shininess) * st.Gloss - flatSpecular : -flatSpecular;
        for (int ch = 0; ch < 3; ++ch) {
          const float v = std::clamp(c[ch] * shade + specular, 0.0f, 1.0f) * 255.0f;
          // Clamping comes first so the rounded value fits a byte; the index reverses the channels
          // into blue, green, red order.
          out[3 * x + 2 - ch] = static_cast<uint8_t>(RoundEven(v));
        }
      }
    }
  });
  return result;
}

}  // namespace gr::ClassicPainting
