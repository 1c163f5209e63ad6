// Decoding and encoding a 12-megapixel picture as JPEG and PNG: the
// program's readers and writers against libjpeg-turbo's own cjpeg/djpeg
// tools and plain libpng at the same settings (JPEG quality 90, 4:2:0
// chroma, integer DCT; PNG RGB at zlib level 3, libpng choosing its filters
// on one thread, the program's writer on 1, 2 and 8 workers), and reduced
// JPEG decoding to a half and a quarter with and without the decoder's own
// scaling. The picture
// is made here: smooth shapes, edges and fine grain like a photograph.
// The program's decoders fill a new picture each time, as the program does;
// djpeg streams into a small buffer and writes to /dev/null, but pays for
// starting a process. Where first touching fresh memory is slow (virtual
// machines), MALLOC_MMAP_THRESHOLD_=2000000000 MALLOC_TRIM_THRESHOLD_=4000000000
// in the environment keeps the freed picture for the next run and shows the
// decoding alone.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/effects/Parallelism.h"
#include "core/files/AreaReducer.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureFile.h"
#include "core/files/WicDecoder.h"
#include "core/image/PixelBuffer.h"

namespace {

using namespace gr;

constexpr int Width = 4000, Height = 3000;

PixelBuffer MakePhoto() {
  PixelBuffer picture(Width, Height);
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const double u = x / 400.0, v = y / 300.0;
      double r = 128 + 90 * std::sin(u * 1.3 + std::cos(v * 0.7)) + 20 * std::sin(u * 9 + v * 4);
      double g = 120 + 80 * std::cos(v * 1.1 - u * 0.4) + 25 * std::sin((u + v) * 7);
      double b = 110 + 70 * std::sin(u * 0.5 + v * 1.9) + ((x / 250 + y / 250) % 2 ? 30 : -30);
      auto channel = [&](double c) { return static_cast<uint32_t>(std::clamp(c + grain(random), 0.0, 255.0)); };
      picture.Pixels[static_cast<size_t>(y) * Width + x] = 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return picture;
}

struct Fixture {
  std::filesystem::path Folder = std::filesystem::temp_directory_path() / "gr-bench-picture-files";
  PixelBuffer Photo = MakePhoto();
  std::filesystem::path Jpeg = Folder / "photo.jpg", Png = Folder / "photo.png", Ppm = Folder / "photo.ppm";

  Fixture() {
    std::filesystem::create_directories(Folder);
    PictureFile::Save(Photo, Jpeg, 90, 300);
    PictureFile::Save(Photo, Png, 90, 300);
    std::ofstream ppm(Ppm, std::ios::binary);
    ppm << "P6\n" << Width << " " << Height << "\n255\n";
    for (uint32_t p : Photo.Pixels) {
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
      ppm.write(rgb, 3);
    }
  }
  ~Fixture() { std::filesystem::remove_all(Folder); }
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void RunTool(benchmark::State& state, const std::string& command) {
  Files();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
}

void JpegDecode(benchmark::State& state) {
  Files();
  for (auto _ : state) benchmark::DoNotOptimize(PixelBuffer::Load(Files().Jpeg));
}

void JpegDecodeDjpeg(benchmark::State& state) {
  RunTool(state, "djpeg -dct int -outfile /dev/null '" + Files().Jpeg.string() + "'");
}

// Reduced to 1/range(0) of each side: the decoder's own scaled decoding,
// then the exact area average to the size asked for.
void JpegDecodeReduced(benchmark::State& state) {
  Files();
  const int maxSide = Width / static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(WicDecoder::Decode(Files().Jpeg, maxSide));
}

// The same size from every full-size row through the area average alone,
// as without scaled decoding; MaxDifference and MeanDifference compare its
// colour channels with JpegDecodeReduced's picture.
PixelBuffer ReducedFromFullRows(int divisor) {
  auto reader = PictureReader::Open(Files().Jpeg);
  const auto [width, height] = WicDecoder::ReducedSize(reader->Width(), reader->Height(), Width / divisor);
  PixelBuffer result(width, height);
  AreaReducer reducer(reader->Width(), reader->Height(), result);
  reader->ReadRows(reducer);
  return result;
}

void JpegDecodeReducedFromFullRows(benchmark::State& state) {
  Files();
  const int divisor = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ReducedFromFullRows(divisor));
  const PixelBuffer fromFull = ReducedFromFullRows(divisor);
  const auto scaled = WicDecoder::Decode(Files().Jpeg, Width / divisor);
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < fromFull.Pixels.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = std::abs(static_cast<int>(fromFull.Pixels[i] >> shift & 0xFF) -
                             static_cast<int>(scaled->Pixels[i] >> shift & 0xFF));
      worst = std::max(worst, d);
      sum += d;
    }
  }
  state.counters["MaxDifference"] = worst;
  state.counters["MeanDifference"] = sum / (3.0 * static_cast<double>(fromFull.Pixels.size()));
}

void JpegEncode(benchmark::State& state) {
  Files();
  for (auto _ : state) PictureFile::Save(Files().Photo, Files().Folder / "out.jpg", 90, 300);
}

void JpegEncodeCjpeg(benchmark::State& state) {
  RunTool(state, "cjpeg -quality 90 -sample 2x2 -dct int -outfile '" + (Files().Folder / "cjpeg.jpg").string() +
                     "' '" + Files().Ppm.string() + "'");
}

void PngDecode(benchmark::State& state) {
  Files();
  for (auto _ : state) benchmark::DoNotOptimize(PixelBuffer::Load(Files().Png));
}

// libpng's simplified reader straight into BGRA.
void PngDecodeLibpng(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    std::vector<uint8_t> pixels(static_cast<size_t>(Width) * Height * 4);  // a new picture each time, as ours
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, Files().Png.c_str())) {
      state.SkipWithError("libpng cannot read the file");
      return;
    }
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void PngEncode(benchmark::State& state) {
  Files();
  Parallelism::Cores = static_cast<int>(state.range(0));
  for (auto _ : state) PictureFile::WritePng(Files().Photo, Files().Folder / "out.png", 300);
  Parallelism::Cores = 0;
}

// libpng writing the same RGB rows at zlib level 3 on one thread.
void PngEncodeLibpng(benchmark::State& state) {
  std::vector<uint8_t> rgb(static_cast<size_t>(Width) * Height * 3);
  for (size_t i = 0; i < Files().Photo.Pixels.size(); ++i) {
    const uint32_t p = Files().Photo.Pixels[i];
    rgb[3 * i] = static_cast<uint8_t>(p >> 16), rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8), rgb[3 * i + 2] = static_cast<uint8_t>(p);
  }
  const std::string path = (Files().Folder / "libpng.png").string();
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < Height; ++y) png_write_row(png, rgb.data() + static_cast<size_t>(y) * Width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
}

BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecodeDjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecodeReduced)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecodeReducedFromFullRows)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegEncodeCjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(PngEncode)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngEncodeLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
