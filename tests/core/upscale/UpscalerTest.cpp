#include "core/upscale/Upscaler.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/image/Geometry.h"
#include "support/FilterPictures.h"
#include "UpscalePictures.h"

namespace gr::Upscaler {
namespace {

// A stand-in for the 4× network: every source pixel becomes a 4 × 4 block,
// one tile after another as the real one reports them. It remembers the
// tile side it was given and how often it ran, and can cancel a source or
// fail instead of answering.
struct FakeNetwork {
  int32_t Tile = 0;
  std::atomic<int> Calls{0};
  bool Answer = true;
  bool Fail = false;
  bool WrongSize = false;
  CancelSource* CancelOnFirstTile = nullptr;
  Network Previous;

  FakeNetwork() {
    Previous = InstallNetwork([this](const std::vector<uint32_t>& pixels, int32_t w, int32_t h, int32_t tile,
                                     const TileProgress& progress, const CancelToken& token) {
      return Run(pixels, w, h, tile, progress, token);
    });
  }
  ~FakeNetwork() { InstallNetwork(Previous); }

  std::optional<std::vector<uint32_t>> Run(const std::vector<uint32_t>& pixels, int32_t w, int32_t h, int32_t tile,
                                           const TileProgress& progress, const CancelToken& token) {
    ++Calls;
    Tile = tile;
    if (Fail) throw std::runtime_error("the network failed");
    const int32_t across = (w + tile - 1) / tile, down = (h + tile - 1) / tile;
    for (int32_t t = 0; t < across * down; ++t) {
      if (CancelOnFirstTile) CancelOnFirstTile->Cancel();
      token.ThrowIfCancellationRequested();
      if (progress) progress(t + 1, across * down);
    }
    if (!Answer) return std::nullopt;
    if (WrongSize) return std::vector<uint32_t>(static_cast<size_t>(4) * w * h, 0xFFFFFFFFu);
    return Blocks(pixels, w, h);
  }

  static std::vector<uint32_t> Blocks(const std::vector<uint32_t>& pixels, int32_t w, int32_t h) {
    std::vector<uint32_t> out(static_cast<size_t>(16) * w * h);
    for (int32_t y = 0; y < 4 * h; ++y) {
      for (int32_t x = 0; x < 4 * w; ++x) {
        out[static_cast<size_t>(y) * 4 * w + x] = 0xFF000000u | pixels[static_cast<size_t>(y / 4) * w + x / 4];
      }
    }
    return out;
  }
};

// Plenty: the classic enlargement runs beside the network.
constexpr uint64_t kPlenty = uint64_t{1} << 40;

PixelBuffer Enlarged(const PixelBuffer& picture, int32_t w, int32_t h, int32_t method, std::vector<int32_t>* reports = nullptr,
                const CancelToken& token = {}) {
  Progress progress;
  if (reports) progress = [reports](int32_t p) { reports->push_back(p); };
  return Upscale(picture, w, h, method, progress, token);
}

TEST(UpscalerToByte, ClampsAndRoundsTiesToEven) {
  const std::pair<float, int> cases[] = {
      {-1.0f, 0}, {0.0f, 0}, {0.5f, 128}, {1.0f / 255, 1}, {0.002f, 1}, {0.999f, 255}, {1.0f, 255}, {7.0f, 255},
      {std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ToByte(value), expected) << value;
}

TEST(UpscalerCompose, OpaqueWithoutAlphaAndPremultipliedWithIt) {
  Plane r(2, 1), g(2, 1), b(2, 1), alpha(2, 1);
  r.P = {1.0f, 1.0f};
  g.P = {0.5f, 0.0f};
  b.P = {-0.2f, 0.0f};
  alpha.P = {1.0f, 0.5f};
  EXPECT_EQ(Compose(r, g, b, nullptr, 2, 1).Pixels, (std::vector<uint32_t>{0xFFFF8000u, 0xFFFF0000u}));
  // Straight red at alpha 128 is stored as 128 premultiplied.
  EXPECT_EQ(Compose(r, g, b, &alpha, 2, 1).Pixels, (std::vector<uint32_t>{0xFFFF8000u, 0x80800000u}));
}

TEST(UpscalerUpscale, PlainResizeWhenNotEnlargingOrTheSourceIsTiny) {
  struct Case {
    int32_t SourceW, SourceH, W, H, Method;
  };
  const Case cases[] = {
      {20, 16, 10, 8, 1},   // smaller
      {20, 16, 30, 8, 2},   // one side smaller
      {20, 16, 20, 16, 1},  // equal
      {3, 100, 12, 400, 1},  // narrower than 4 pixels
      {3, 100, 12, 400, 2},
      {100, 3, 200, 6, 1},
      {20, 16, 50, 40, 0},  // the plain method
  };
  FakeNetwork network;
  for (const Case& c : cases) {
    const PixelBuffer picture = test::Noise(c.SourceW, c.SourceH, 11);
    EXPECT_EQ(Enlarged(picture, c.W, c.H, c.Method), Geometry::Resize(picture, c.W, c.H))
        << c.SourceW << " x " << c.SourceH << " to " << c.W << " x " << c.H << " by " << c.Method;
  }
  EXPECT_EQ(network.Calls, 0);
}

TEST(UpscalerUpscale, ClassicEnlargementComposed) {
  const PixelBuffer picture = test::ScenePicture(16, 12);
  std::vector<int32_t> reports;
  const PixelBuffer result = Enlarged(picture, 32, 24, 1, &reports);
  const RgbPlanes planes = ClassicUpscale(picture.Pixels, 16, 12, 32, 24, {}, {});
  EXPECT_EQ(result, Compose(planes.R, planes.G, planes.B, nullptr, 32, 24));
  EXPECT_EQ(reports, (std::vector<int32_t>{5, 36, 63, 90, 100}));
  // Any method but the plain one and the network acts as the classic one.
  EXPECT_EQ(Enlarged(picture, 32, 24, 7), result);
  EXPECT_EQ(Enlarged(picture, 32, 24, -1), result);
}

TEST(UpscalerUpscale, TheNetworkMethodWithoutANetworkIsTheClassicOneByteForByte) {
  const PixelBuffer picture = test::ScenePicture(16, 12);
  const PixelBuffer translucent = test::Noise(14, 10, 5, true);
  for (const PixelBuffer* source : {&picture, &translucent}) {
    const int32_t w = source->Width * 5 / 2, h = source->Height * 5 / 2;
    const PixelBuffer classic = Enlarged(*source, w, h, 1);
    std::vector<int32_t> reports;
    EXPECT_EQ(Enlarged(*source, w, h, 2, &reports), classic);
    EXPECT_EQ(reports, (std::vector<int32_t>{5, 36, 63, 90, 100}));
    for (const char* failure : {"silent", "failing", "the wrong size"}) {
      for (uint64_t memory : {kPlenty, uint64_t{0}}) {
        // A network that answers nothing, fails or answers a picture of the
        // wrong size leaves the classic planes (from the task beside it when
        // memory allowed one).
        FakeNetwork network;
        network.Answer = failure[0] == 't';
        network.Fail = failure[0] == 'f';
        network.WrongSize = failure[0] == 't';
        ScopedAvailableMemory scoped(memory);
        EXPECT_EQ(Enlarged(*source, w, h, 2), classic) << failure << ", memory " << memory;
        EXPECT_EQ(network.Calls, 1);
      }
    }
  }
}

// The blend both paths should give: half the network's planes (resized
// when the target is not exactly 4×), half the classic ones.
PixelBuffer ExpectedBlend(const PixelBuffer& picture, int32_t w, int32_t h) {
  const std::vector<uint32_t> net = FakeNetwork::Blocks(picture.Pixels, picture.Width, picture.Height);
  const int32_t nw = 4 * picture.Width, nh = 4 * picture.Height;
  RgbPlanes planes{Plane(nw, nh), Plane(nw, nh), Plane(nw, nh)};
  for (size_t i = 0; i < net.size(); ++i) {
    planes.R.P[i] = static_cast<float>(((net[i] >> 16) & 0xFF) / 255.0);
    planes.G.P[i] = static_cast<float>(((net[i] >> 8) & 0xFF) / 255.0);
    planes.B.P[i] = static_cast<float>((net[i] & 0xFF) / 255.0);
  }
  if (nw != w || nh != h) {
    for (Plane* plane : {&planes.R, &planes.G, &planes.B}) *plane = Resize(*plane, w, h);
  }
  RgbPlanes classic = ClassicUpscale(picture.Pixels, picture.Width, picture.Height, w, h, {}, {});
  for (auto [into, from] : {std::pair{&classic.R, &planes.R}, std::pair{&classic.G, &planes.G},
                            std::pair{&classic.B, &planes.B}}) {
    for (size_t i = 0; i < into->P.size(); ++i) into->P[i] = static_cast<float>(0.5 * from->P[i] + 0.5 * into->P[i]);
  }
  return Compose(classic.R, classic.G, classic.B, nullptr, w, h);
}

TEST(UpscalerUpscale, TheNetworkIsBlendedHalfAndHalfWithTheClassicEnlargement) {
  const PixelBuffer picture = test::ScenePicture(10, 8);
  // Exactly 4× takes the network's planes as they are; 3× reduces them
  // with area taps, 4.5× enlarges them with cubic ones.
  for (const auto& [w, h] : {std::pair{40, 32}, {30, 24}, {45, 36}, {40, 20}}) {
    for (uint64_t memory : {kPlenty, uint64_t{0}}) {
      FakeNetwork network;
      ScopedAvailableMemory scoped(memory);
      const PixelBuffer result = Enlarged(picture, w, h, 2);
      EXPECT_EQ(result, ExpectedBlend(picture, w, h)) << w << " x " << h << ", memory " << memory;
      EXPECT_NE(result, Enlarged(picture, w, h, 1));
      EXPECT_EQ(network.Calls, 1);
    }
  }
}

TEST(UpscalerUpscale, MemoryChoosesTheTileSideAndTheTaskBesideTheNetwork) {
  const PixelBuffer picture = test::ScenePicture(10, 8);
  struct Case {
    uint64_t Memory;
    int32_t Tile;
    std::vector<int32_t> Reports;
  };
  // The network's one tile reports 95 when the classic task runs beside it
  // (and says nothing), else 70, and the classic run afterwards 70 .. 100.
  const std::vector<int32_t> alone = {70, 71, 80, 88, 97, 100};
  const Case cases[] = {
      {kPlenty, 768, {95}},
      {2'000'000'000, 768, {95}},
      {1'000'000'000, 384, alone},
      {700'000'000, 256, alone},
      {0, 384, alone},  // unknown
  };
  for (const Case& c : cases) {
    FakeNetwork network;
    ScopedAvailableMemory scoped(c.Memory);
    std::vector<int32_t> reports;
    Enlarged(picture, 30, 24, 2, &reports);
    EXPECT_EQ(network.Tile, c.Tile) << c.Memory;
    EXPECT_EQ(reports, c.Reports) << c.Memory;
  }
}

TEST(UpscalerPlanNetwork, TheMemoryRule) {
  constexpr uint64_t s = 1'000'000, d = 16'000'000;
  const uint64_t both = 256 * s + 36 * d + 1'258'291'200, middle = 256 * s + 734'003'200;
  struct Case {
    uint64_t Memory;
    NetworkPlan Expected;
  };
  const Case cases[] = {
      {both, {true, 768}}, {both - 1, {false, 384}}, {middle, {false, 384}},
      {middle - 1, {false, 256}}, {1, {false, 256}}, {0, {false, 384}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanNetwork(c.Memory, s, d), c.Expected) << c.Memory;
}

TEST(UpscalerUpscale, ATransparentBorderStaysTransparent) {
  // An opaque 16 × 16 middle in a transparent border of 4 pixels.
  PixelBuffer picture(24, 24);
  const PixelBuffer middle = test::ScenePicture(16, 16);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) picture.Pixels[static_cast<size_t>(y + 4) * 24 + x + 4] = test::At(middle, x, y);
  }
  for (int32_t method : {1, 2}) {
    FakeNetwork network;
    const PixelBuffer result = Enlarged(picture, 48, 48, method);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 48; ++x) {
        const uint32_t p = test::At(result, x, y);
        const uint32_t a = p >> 24;
        if (x < 4 || y < 4 || x >= 44 || y >= 44) {
          EXPECT_EQ(p, 0u) << x << ", " << y << " by " << method;
        }
        if (x >= 16 && y >= 16 && x < 32 && y < 32) {
          EXPECT_EQ(a, 255u) << x << ", " << y << " by " << method;
        }
        // Premultiplied: no channel above the alpha.
        EXPECT_LE((p >> 16) & 0xFF, a);
        EXPECT_LE((p >> 8) & 0xFF, a);
        EXPECT_LE(p & 0xFF, a);
      }
    }
  }
}

TEST(UpscalerUpscale, CancellationBeforeTheWorkPerTileAndInsideTheSteps) {
  const PixelBuffer picture = test::ScenePicture(12, 10);
  {
    FakeNetwork network;
    CancelSource source;
    source.Cancel();
    EXPECT_THROW(Enlarged(picture, 24, 20, 2, nullptr, source.Token()), OperationCanceled);
    EXPECT_THROW(Enlarged(picture, 24, 20, 0, nullptr, source.Token()), OperationCanceled);
    EXPECT_EQ(network.Calls, 0);
  }
  for (uint64_t memory : {kPlenty, uint64_t{0}}) {
    // The network's cancellation is swallowed with its other failures and
    // raised again once the classic task has been awaited.
    FakeNetwork network;
    CancelSource source;
    network.CancelOnFirstTile = &source;
    ScopedAvailableMemory scoped(memory);
    EXPECT_THROW(Enlarged(picture, 24, 20, 2, nullptr, source.Token()), OperationCanceled) << memory;
    EXPECT_EQ(network.Calls, 1);
  }
  CancelSource source;
  std::vector<int32_t> reports;
  auto progress = [&](int32_t p) {
    reports.push_back(p);
    if (p == 36) source.Cancel();
  };
  EXPECT_THROW(Upscale(picture, 24, 20, 1, progress, source.Token()), OperationCanceled);
  EXPECT_EQ(reports, (std::vector<int32_t>{5, 36}));
}

TEST(UpscalerUpscale, SameBytesWithOneAndEightWorkers) {
  const PixelBuffer picture = test::Noise(21, 15, 2, true);
  for (int32_t method : {1, 2}) {
    FakeNetwork network;
    ScopedAvailableMemory scoped(kPlenty);
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return Enlarged(picture, 55, 37, method); });
    EXPECT_EQ(one, eight) << method;
  }
}

TEST(UpscalerUpscale, RefusesWhatMemoryOrThePixelLimitCannotHold) {
  const PixelBuffer picture = test::ScenePicture(16, 16);
  // 64 × 64 by the classic path needs 40 bytes per target pixel.
  struct Case {
    int32_t Method;
    uint64_t Memory;
    bool WithNetwork, Refused;
  };
  const Case cases[] = {
      {1, 163'840, false, false}, {1, 163'839, false, true},
      {2, 163'840, false, false},  // no network: the classic need
      {2, 163'840, true, true},    {2, 163'840 + 65'536, true, false},
      {0, 16'383, false, true},    {0, 16'384, false, false},
      {1, 0, false, false},        // unknown: no refusal
  };
  for (const Case& c : cases) {
    std::optional<FakeNetwork> network;
    if (c.WithNetwork) network.emplace();
    ScopedAvailableMemory scoped(c.Memory);
    if (!c.Refused) {
      EXPECT_NO_THROW(Enlarged(picture, 64, 64, c.Method)) << c.Method << " with " << c.Memory;
      continue;
    }
    try {
      Enlarged(picture, 64, 64, c.Method);
      ADD_FAILURE() << "not refused: " << c.Method << " with " << c.Memory;
    } catch (const OutOfMemory& error) {
      EXPECT_EQ(std::string(error.what()), "Not enough memory to enlarge to 64 × 64");
    }
    if (network) {
      EXPECT_EQ(network->Calls, 0);
    }
  }
  EXPECT_EQ(MemoryNeed(100, 400, false, true, false), 400u * 40 + 100 * 4 + 400 * 8);
  // Over the pixel limit nothing is even tried.
  EXPECT_THROW(Enlarged(picture, 30'000, 20'000, 1), PictureTooLargeException);
  EXPECT_THROW(Enlarged(picture, 0, 20, 1), ArgumentError);
}

TEST(UpscalerAvailableMemory, TheSystemFigureCappedByTheAddressSpaceLimit) {
  EXPECT_GT(AvailableMemory(), 0u);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child: an address-space limit of 64 MB more than the process
  // holds caps the figure at those 64 MB.
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t size = 0;
        while (std::getline(status, line)) {
          if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) * 1024;
        }
        limit.rlim_cur = size + (uint64_t{64} << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        const uint64_t available = AvailableMemory();
        std::_Exit(available > 0 && available <= (uint64_t{64} << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gr::Upscaler

namespace gr::Upscaler {
namespace {

// The bytes of the classic enlargement and of the blend, pinned: a change
// of a constant, an order of sums or a rounding shows here.
TEST(UpscalerUpscale, PinnedDigests) {
  const PixelBuffer scene = test::ScenePicture(37, 29);
  const PixelBuffer translucent = test::Noise(23, 19, 8, true);
  EXPECT_EQ(test::Hash(Enlarged(scene, 74, 58, 1)), 1162417742916369626u);
  EXPECT_EQ(test::Hash(Enlarged(scene, 120, 80, 1)), 3426403069520506019u);
  EXPECT_EQ(test::Hash(Enlarged(translucent, 30, 40, 1)), 12667171629621812175u);
  FakeNetwork network;
  EXPECT_EQ(test::Hash(Enlarged(scene, 111, 87, 2)), 12871900782036891079u);
}

}  // namespace
}  // namespace gr::Upscaler
