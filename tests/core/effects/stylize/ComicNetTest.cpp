/*
 * Checks the ink network from a single convolution up to a finished picture. Convolutions are
 * compared with a slow double-precision reference and between the two kernels, complete runs with
 * stored values, and the ComicBook steps around the network with sizes and values worked out by
 * hand. Inputs come from fixed seeds or constants, so a failure repeats. A net reads one flat
 * weight array from the front and Offset tells how far it has got, so each Conv or Run here gets a
 * net of its own. The kernel choice is a static switch shared by all nets, and the tests that turn
 * the wide kernel off end by turning it on.
 */
#include "core/effects/stylize/ComicNet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using Mode = ComicNet::Mode;

// Seeded uniform values in [lo, hi).
std::vector<float> Seeded(size_t n, uint32_t seed, float lo, float hi) {
  // A 64-bit linear congruential generator that relies on unsigned wraparound. The top 24 bits of
  // the state, divided by 2^24 = 16777216, give a fraction in [0, 1) that a float holds exactly,
  // so the values do not depend on a library's random distributions.
  std::vector<float> v(n);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (float& x : v) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    x = lo + (hi - lo) * static_cast<float>(static_cast<double>(s >> 40) / 16777216.0);
  }
  return v;
}

// Built once on first use and then shared by reference. It has the length a complete Run needs; a
// test that makes a single Conv reads just the beginning of it.
const std::vector<float>& SeededWeights() {
  static const std::vector<float> weights = Seeded(ComicNet::WeightCount, 7, -0.1f, 0.1f);
  return weights;
}

// The values are drawn as one dense block in which sample (k, y, x) lies at (k * h + y) * w + x.
// Copying goes row by row through At, so nothing here assumes how the tensor spaces its rows or
// channels.
ComicNet::Tensor Filled(int32_t c, int32_t w, int32_t h, uint32_t seed) {
  ComicNet::Tensor t(c, w, h);
  const std::vector<float> v = Seeded(static_cast<size_t>(c) * w * h, seed, -1, 1);
  for (int32_t k = 0; k < c; ++k) {
    for (int32_t y = 0; y < h; ++y) std::memcpy(t.At(k, y), &v[(static_cast<size_t>(k) * h + y) * w], 4 * w);
  }
  return t;
}

// The convolution's formulas, one tap at a time in double precision.
double Tap(const ComicNet::Tensor& in, int32_t i, int32_t x, int32_t y, int32_t r, int32_t c, int32_t k, Mode mode) {
  // The kernel is centred on the output pixel and coordinates outside the picture are mirrored.
  // With k = 7, x = 0 and c = 0 the column is -3, which Reflect turns into 3.
  if (mode == Mode::Same) {
    return in.At(i, ComicNet::Reflect(y - k / 2 + r, in.H))[ComicNet::Reflect(x - k / 2 + c, in.W)];
  }
  if (mode == Mode::Stride2) {
    // Output x is centred on input column 2x, and taps outside the picture count as 0. For a width
    // of 16, x = 0 starts at column -1, while x = 7 ends at 2 * 7 - 1 + 2 = 15, the last column,
    // so an even size meets zeros just at the top and left. The offsets assume a 3 x 3 kernel; k
    // is not used.
    const int32_t u = 2 * x - 1 + c, v = 2 * y - 1 + r;
    return u < 0 || v < 0 || u >= in.W || v >= in.H ? 0.0 : in.At(i, v)[u];
  }
  // The 3 x 3 kernel runs over a picture of twice the size that is never stored: u and v are
  // positions in it, and mirroring happens at the doubled size, before they are traced back to
  // input samples.
  const int32_t u = ComicNet::Reflect(x - 1 + c, 2 * in.W), v = ComicNet::Reflect(y - 1 + r, 2 * in.H);
  auto pair = [](int32_t p, int32_t n) {
    // Finds the nearest input sample and the second one to blend with. Position 5 gives sample 2
    // with neighbour 3, and position 4 gives sample 2 with neighbour 1. At the ends the neighbour
    // is clamped, so position 0 takes sample 0 twice and keeps its full weight.
    const int32_t j = p / 2;
    return std::pair{j, p % 2 == 0 ? std::max(0, j - 1) : std::min(n - 1, j + 1)};
  };
  const auto [row, row2] = pair(v, in.H);
  const auto [col, col2] = pair(u, in.W);
  auto at = [&](int32_t yy, int32_t xx) { return static_cast<double>(in.At(i, yy)[xx]); };
  // Bilinear doubling, first along the row and then between rows. The four weights are 0.5625,
  // 0.1875, 0.1875 and 0.0625; they add up to 1, so a constant picture stays constant.
  const double near = 0.75 * at(row, col) + 0.25 * at(row, col2);
  const double far = 0.75 * at(row2, col) + 0.25 * at(row2, col2);
  return 0.75 * near + 0.25 * far;
}

// One convolution to try: its mode, the side of its square kernel and the number of output
// channels. The input always has five channels.
struct ConvCase {
  Mode Kind;
  int32_t K;
  int32_t OutC;
};

// Computes each output sample again from Tap and the raw weights, then demands identical bytes
// from the wide kernel. The reference allows for rounding; the comparison between kernels does
// not.
TEST(ComicNet, EachConvolutionModeMatchesTheFormulaAndBothKernelsAgree) {
  const std::vector<ConvCase> cases = {{Mode::Same, 7, 8}, {Mode::Same, 3, 1},    {Mode::Same, 7, 1},
                                       {Mode::Stride2, 3, 8}, {Mode::Stride2, 3, 1}, {Mode::Upsample, 3, 8},
                                       {Mode::Upsample, 3, 1}, {Mode::Same, 3, 8}};
  const int32_t inC = 5;
  const ComicNet::Tensor input = Filled(inC, 16, 16, 3);
  const std::vector<float>& w = SeededWeights();
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind) * 100 + c.K * 10 + c.OutC);
    // The narrow kernel is chosen explicitly, since the switch still holds whatever the previous
    // case or test left in it.
    ComicNet::UseWideKernel(false);
    ComicNet narrow(WcKit(), w);
    const ComicNet::Tensor out = narrow.Conv(input, c.OutC, c.K, c.Kind);
    // A layer uses one weight per tap and input channel plus one bias for each output. Eight
    // outputs with a 7 x 7 kernel take 8 * (5 * 49 + 1) = 1968 values.
    EXPECT_EQ(narrow.Offset(), static_cast<int64_t>(c.OutC) * (inC * c.K * c.K + 1));
    const int32_t size = c.Kind == Mode::Same ? 16 : (c.Kind == Mode::Stride2 ? 8 : 32);
    ASSERT_EQ(out.W, size);
    ASSERT_EQ(out.H, size);
    double worst = 0;
    for (int32_t o = 0; o < c.OutC; ++o) {
      for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
          // The biases follow all the kernels of the layer. In the first case the kernels fill 8 *
          // 5 * 49 = 1960 places, so the bias of output o is at 1960 + o.
          double sum = w[static_cast<size_t>(c.OutC) * inC * c.K * c.K + o];
          for (int32_t i = 0; i < inC; ++i) {
            for (int32_t r = 0; r < c.K; ++r) {
              for (int32_t col = 0; col < c.K; ++col) {
                // Weights are ordered by output channel, input channel, kernel row and kernel
                // column, with the column changing fastest. An exporter or kernel that swaps two
                // of these fails here.
                sum += w[((static_cast<size_t>(o) * inC + i) * c.K + r) * c.K + col] *
                       Tap(input, i, x, y, r, col, c.K, c.Kind);
              }
            }
          }
          worst = std::max(worst, std::abs(sum - out.At(o, y)[x]));
        }
      }
    }
    EXPECT_LT(worst, 1e-5);
    if (ComicNet::WideKernelAvailable()) {
      ComicNet::UseWideKernel(true);
      ComicNet wide(WcKit(), w);
      const ComicNet::Tensor same = wide.Conv(input, c.OutC, c.K, c.Kind);
      for (int32_t o = 0; o < c.OutC; ++o) {
        for (int32_t y = 0; y < size; ++y) {
          // Comparing bytes is stricter than comparing floats: it would also tell 0 from -0.
          EXPECT_EQ(std::memcmp(same.At(o, y), out.At(o, y), 4 * size), 0) << o << " " << y;
        }
      }
    }
  }
  ComicNet::UseWideKernel(true);
}

// Mirroring does not repeat the border sample, so past the end position p becomes 2n - 2 - p: for
// n = 10, 12 gives 6. Repeating it would turn -1 into 0 and 10 into 9.
TEST(ComicNet, ReflectSkipsTheEdgeSample) {
  EXPECT_EQ(ComicNet::Reflect(-1, 10), 1);
  EXPECT_EQ(ComicNet::Reflect(-3, 10), 3);
  EXPECT_EQ(ComicNet::Reflect(10, 10), 8);
  EXPECT_EQ(ComicNet::Reflect(12, 10), 6);
  EXPECT_EQ(ComicNet::Reflect(4, 10), 4);
}

TEST(ComicNet, OnlyStrideTwoReadsZerosAndOnlyAtMinusOne) {
  // All inputs and weights 1, biases 0: every output counts the taps that read the picture.
  std::vector<float> ones(ComicNet::WeightCount, 0.0f);
  // The two biases sit right behind these 18 weights and stay 0, so the sums contain nothing but
  // taps.
  for (int64_t i = 0; i < 2 * 9; ++i) ones[i] = 1;  // 2 output channels x 1 input x 3 x 3
  ComicNet::Tensor input(1, 16, 16);
  for (int32_t y = 0; y < 16; ++y) std::fill(input.At(0, y), input.At(0, y) + 16, 1.0f);
  for (Mode mode : {Mode::Same, Mode::Stride2, Mode::Upsample}) {
    ComicNet net(WcKit(), ones);
    const ComicNet::Tensor out = net.Conv(input, 2, 3, mode);
    for (int32_t y = 0; y < out.H; ++y) {
      for (int32_t x = 0; x < out.W; ++x) {
        // With stride two the corner loses a row and a column of taps and gives 2 * 2 = 4, the
        // rest of the top and left border gives 6, and everything else 9. Channel 1 is the one
        // compared, so its weights must be found behind the nine of channel 0.
        const float expected = mode == Mode::Stride2 ? static_cast<float>((y == 0 ? 2 : 3) * (x == 0 ? 2 : 3)) : 9.0f;
        ASSERT_EQ(out.At(1, y)[x], expected) << static_cast<int>(mode) << " " << x << " " << y;
      }
    }
  }
}

// Ties three counts together: the sum over the layer table, the file size at two bytes a weight (2
// * 4290945 = 8581890), and the offset a complete Run stops at. A changed layer has to change all
// of them.
TEST(ComicNet, LayerTableWalksTheWholeWeightArray) {
  int64_t total = 0;
  for (const ComicNet::Layer& l : ComicNet::Layers()) total += static_cast<int64_t>(l.Out) * (l.In * l.K * l.K + 1);
  EXPECT_EQ(total, 4290945);
  EXPECT_EQ(ComicNet::FileBytes, 8581890);
  ComicNet net(WcKit(), SeededWeights());
  const std::vector<float> out = net.Run(WcKit::Planes(3, std::vector<float>(64, 0.5f)), 8, 8);
  EXPECT_EQ(net.Offset(), ComicNet::WeightCount);
  EXPECT_EQ(out.size(), 64u);
  // The 12-megapixel photograph's painting size.
  EXPECT_NEAR(ComicNet::MultiplyAdds(1536, 1032) / 1e9, 662.7, 0.05);
}

TEST(ComicNet, LoaderDecodesBinary16AndDemandsTheWholeFile) {
  std::vector<std::byte> bytes(ComicNet::FileBytes, std::byte{0});
  // Binary16 patterns for 1, -2, the smallest subnormal 2^-24, the largest finite value 65504, the
  // value nearest to a third, and negative zero. They are stored low byte first.
  const uint16_t samples[] = {0x3C00, 0xC000, 0x0001, 0x7BFF, 0x3555, 0x8000};
  for (size_t i = 0; i < std::size(samples); ++i) {
    bytes[2 * i] = static_cast<std::byte>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::byte>(samples[i] >> 8);
  }
  const std::vector<float> v = ComicNet::Decode(bytes);
  ASSERT_EQ(v.size(), 4290945u);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], std::ldexp(1.0f, -24));
  EXPECT_EQ(v[3], 65504.0f);
  EXPECT_EQ(v[4], 0.333251953125f);
  // Negative zero compares equal to 0, so the sign bit has to be asked for directly.
  EXPECT_TRUE(std::signbit(v[5]));
  // FileBytes - 2 is even and still holds whole weights, so a check for an odd length alone would
  // let it through. The message must name the data file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{ComicNet::FileBytes - 2}}) {
    try {
      ComicNet::Decode(std::span<const std::byte>(bytes.data(), size));
      ADD_FAILURE() << size;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "ComicNet.bin");
    }
  }
  std::vector<std::byte> longer(ComicNet::FileBytes + 2);
  EXPECT_THROW(ComicNet::Decode(longer), DataError);
  EXPECT_EQ(ComicNet::Weights().size(), 4290945u);
}

TEST(ComicNet, TheCarriedWeightsReproduceTheProbe) {
  // Written by tools/comicnet/train.py beside the weights it exported.
  std::ifstream file(std::filesystem::path(GR_TEST_DATA).parent_path() / "core" / "effects" / "stylize" / "data" /
                         "ComicNetProbe.bin",
                     std::ios::binary);
  ASSERT_TRUE(file);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The probe has a 12-byte header that starts with its tag, then four 32 x 32 planes of 4-byte
  // floats: three of input and one of expected output.
  ASSERT_EQ(bytes.size(), 12u + 4 * 4 * 32 * 32);
  ASSERT_EQ(std::string(bytes.data(), 4), "CNP1");
  const float* values = reinterpret_cast<const float*>(bytes.data() + 12);
  WcKit::Planes planes(3, std::vector<float>(32 * 32));
  for (int c = 0; c < 3; ++c) std::memcpy(planes[c].data(), values + c * 1024, 4 * 1024);
  for (bool wide : {false, true}) {
    ComicNet::UseWideKernel(wide);
    ComicNet net{WcKit()};
    const std::vector<float> out = net.Run(planes, 32, 32);
    double worst = 0;
    // The expected output is the fourth plane, so it starts 3 * 1024 floats in. The tolerance
    // leaves room for rounding that differs from the program that wrote the probe.
    for (int i = 0; i < 1024; ++i) worst = std::max(worst, static_cast<double>(std::abs(out[i] - values[3 * 1024 + i])));
    EXPECT_LT(worst, 1e-4) << wide;
  }
  ComicNet::UseWideKernel(true);
}

TEST(ComicNet, WideAndNarrowKernelsGiveTheSameNetworkBytes) {
  if (!ComicNet::WideKernelAvailable()) GTEST_SKIP() << "no AVX2 here";
  // A picture that is not square, with different noise in each plane, so mixed-up axes or channels
  // in one of the kernels would show.
  const WcKit::Planes planes = {Seeded(40 * 24, 1, 0, 1), Seeded(40 * 24, 2, 0, 1), Seeded(40 * 24, 3, 0, 1)};
  ComicNet::UseWideKernel(false);
  const std::vector<float> narrow = ComicNet(WcKit(), SeededWeights()).Run(planes, 40, 24);
  ComicNet::UseWideKernel(true);
  const std::vector<float> wide = ComicNet(WcKit(), SeededWeights()).Run(planes, 40, 24);
  EXPECT_EQ(narrow, wide);
}

TEST(ComicNet, FlatInputGivesEvenInkAwayFromTheZeroPaddedBorder) {
  const int32_t side = 96;
  ComicNet net(WcKit(), SeededWeights());
  const std::vector<float> out = net.Run(WcKit::Planes(3, std::vector<float>(side * side, 0.4f)), side, side);
  // Zeros enter at row and column -1 of the first stride-2 layer; the layers
  // after it carry that no further than 36 pixels.
  const float inside = out[40 * side + 40];
  // The loops run to the last row and column because mirroring a flat picture adds nothing new at
  // the right and bottom. Starting at 40 leaves a margin over the 36 pixels the zeros can travel.
  for (int32_t y = 40; y < side; ++y) {
    for (int32_t x = 40; x < side; ++x) ASSERT_EQ(out[y * side + x], inside) << x << " " << y;
  }
  EXPECT_NE(out[0], inside);
}

TEST(ComicNet, TheCarriedWeightsLeaveAFlatGreyPictureInkless) {
  const int32_t w = 96, h = 64;
  const WcKit kit;
  const WcKit::Planes rgb(3, std::vector<float>(w * h, 0.5f));
  const std::vector<float> ink =
      ComicBook::RunNetwork(rgb, WcPlanes::ToLabPlanes(rgb, w, h, kit), w, h, 0.1, kit);
  float most = 0;
  // Eight pixels are left out on each side, so the border, where padding takes part, does not
  // decide the result.
  for (int32_t y = 8; y < h - 8; ++y) {
    for (int32_t x = 8; x < w - 8; ++x) most = std::max(most, ink[y * w + x]);
  }
  EXPECT_LT(most, 0.1f);
}

// Without a crop the longer side is doubled but kept to 1536 at most, and the unit is the painted
// longer side over 1000. The crop is scaled like its whole picture: 1536 / 3072 = 0.5 turns 300 x
// 200 into 150 x 100, with unit 1.536. A full size of 0 x 0 stands for the picture itself.
TEST(ComicNet, PaintingSizesAndPaddingToMultiplesOfEight) {
  const ComicBook::InkSize small = ComicBook::InkSizeFor(500, 301, 500, 301);
  EXPECT_EQ(small.Width, 1000);
  EXPECT_EQ(small.Height, 602);
  EXPECT_DOUBLE_EQ(small.Unit, 1.0);
  const ComicBook::InkSize large = ComicBook::InkSizeFor(1536, 1024, 0, 0);
  EXPECT_EQ(large.Width, 1536);
  EXPECT_EQ(large.Height, 1024);
  // A crop takes the unit of its whole picture.
  const ComicBook::InkSize crop = ComicBook::InkSizeFor(300, 200, 3072, 2048);
  EXPECT_EQ(crop.Width, 150);
  EXPECT_EQ(crop.Height, 100);
  EXPECT_DOUBLE_EQ(crop.Unit, 1.536);

  std::vector<float> plane(1000 * 602);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i / 1000);  // the row number
  const WcKit::Planes padded = ComicBook::PadToEight({plane}, 1000, 602);
  ASSERT_EQ(padded[0].size(), 1000u * 608);
  for (int32_t y = 0; y < 608; ++y) {
    // 602 rows grow to 608 = 76 * 8 and the new ones mirror the old: row 602 repeats row 600, and
    // row 607 repeats row 595. The width of 1000 is already a multiple of eight and stays.
    const float expected = static_cast<float>(y < 602 ? y : 2 * 602 - y - 2);
    ASSERT_EQ(padded[0][static_cast<size_t>(y) * 1000 + 7], expected) << y;
  }
  // Sides shorter than the padding fall back to the first sample.
  const WcKit::Planes tiny = ComicBook::PadToEight({{1.0f, 2.0f}}, 2, 1);
  std::vector<float> rows;
  // Column 2 mirrors to column 0, but from column 3 on the mirrored place would be negative, so
  // the first sample is used. The seven added rows copy the single row there is.
  for (int y = 0; y < 8; ++y) rows.insert(rows.end(), {1, 2, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(tiny[0], rows);
}

TEST(ComicNet, ASmallPatchRunsAndOneAndEightWorkersAgree) {
  // Half size 8 and a disc of radius round(1.5 x 4 x 1.5) = 9, larger than the half-size plane.
  const PixelBuffer patch = test::Noise(16, 16, 5);
  const WcKit kit;
  const WcKit::Planes rgb = WcPlanes::FromPixels(patch, kit).Planes;
  const WcKit::Planes lab = WcPlanes::ToLabPlanes(rgb, 16, 16, kit);
  const WcKit::Planes input = ComicBook::InkInput(rgb, lab, 16, 16, 1.5, kit);
  ASSERT_EQ(input.size(), 3u);
  for (const auto& p : input) {
    for (float v : p) ASSERT_TRUE(v >= 0 && v <= 1);
  }
  const std::vector<float> ink = ComicBook::RunNetwork(rgb, lab, 16, 16, 1.5, kit);
  ASSERT_EQ(ink.size(), 256u);
  for (float v : ink) ASSERT_TRUE(v >= 0 && v <= 1);  // a saturated sigmoid rounds to 0 or 1 in single precision

  // Neither 61 x 43 nor its double is a multiple of eight, so padding is part of what both worker
  // counts must agree on.
  const PixelBuffer picture = test::Noise(61, 43, 9);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return ComicBook::InkFor(picture, 0, 0).Ink; });
  EXPECT_EQ(one, eight);
}

TEST(ComicNet, InkInputSmoothsOnlyIsotropicTexture) {
  // Strong isotropic noise at the left edge, flat elsewhere: the far half passes unchanged.
  const int32_t w = 64, h = 32;
  const WcKit kit;
  const std::vector<float> noise = Seeded(w * h, 11, 0, 1);
  WcKit::Planes rgb(3, std::vector<float>(w * h, 0.5f));
  for (int32_t y = 0; y < h; ++y) {
    // Noise fills the first 8 of 64 columns and is equal in all three channels, so it is grey.
    // Columns 8 to 31 are left unjudged, because smoothing may reach into them.
    for (int32_t x = 0; x < w / 8; ++x) {
      for (int c = 0; c < 3; ++c) rgb[c][y * w + x] = noise[y * w + x];
    }
  }
  const WcKit::Planes lab = WcPlanes::ToLabPlanes(rgb, w, h, kit);
  const WcKit::Planes input = ComicBook::InkInput(rgb, lab, w, h, 0.25, kit);
  int changed = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool same = input[0][y * w + x] == rgb[0][y * w + x];
      if (x >= w / 2) {
        ASSERT_TRUE(same) << x << " " << y;
      }
      if (x < w / 8 && !same) ++changed;
    }
  }
  // At least 129 of the 8 * 32 = 256 noisy pixels must have changed. Without this, an InkInput
  // that copied its input would pass.
  EXPECT_GT(changed, w / 8 * h / 2);
}

// Cancels from inside the fourth progress report and expects the count of live tensors to return
// to where it began, with one worker and with eight. The count is read while the net still exists,
// so the net may not hold on to tensors either.
TEST(ComicNet, CancellationFreesEveryTensor) {
  const int64_t before = ComicNet::Tensor::Live();
  for (int workers : {1, 8}) {
    const int saved = Parallelism::Cores.load();
    Parallelism::Cores = workers;
    CancelSource source;
    ComicNet net(WcKit(source.Token()), SeededWeights());
    int calls = 0;
    EXPECT_THROW(net.Run(WcKit::Planes(3, std::vector<float>(32 * 32, 0.3f)), 32, 32,
                         [&](double) {
                           if (++calls == 4) source.Cancel();
                           EXPECT_GT(ComicNet::Tensor::Live(), before);
                         }),
                 OperationCanceled);
    // EXPECT_THROW catches whatever Run throws and carries on, so the worker count is put back
    // even when the expectation fails.
    Parallelism::Cores = saved;
    // No further report may follow the one that cancelled.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(ComicNet::Tensor::Live(), before);
  }
}

}  // namespace
}  // namespace gr
