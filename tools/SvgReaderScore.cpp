// Scores SVG opening against reference drawings: every .svg file below a
// folder is opened as the program opens it (shapes when the readers make
// them, else the renderer's pixels) and compared with its reference, the
// PNG file of the same name beside it (opened at the reference's size), or,
// when there is none, the renderer's drawing at the opened size. Pictures
// are composited over white; a pixel counts only where either picture is not
// background (white within the tolerance), and it differs when a channel
// differs by more than the tolerance. So a text the opening lost counts
// against it however small it is on the page. Prints one line per file (the
// share of counted pixels that differ, the road the file took, its size) and
// a summary; a file that cannot be opened is reported and scored as wholly
// different, and the next file is read.
//
//   SvgReaderScore FOLDER [--size N] [--tolerance T] [--save DIR]
//
// N is the opening size for files without a reference (-1 automatic, 0 the
// file's own size; default -1), T the channel tolerance (default 16); with
// DIR both drawings of every file are saved there as PNG files to look at.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/files/PictureFile.h"
#include "core/vector/SvgFile.h"

namespace {

int OverWhite(uint32_t pixel, int shift) {
  const int channel = static_cast<int>((pixel >> shift) & 0xFF);
  return channel + 255 - static_cast<int>(pixel >> 24);
}

uint32_t PixelAt(const gr::PixelBuffer& picture, int x, int y) {
  return x < picture.Width && y < picture.Height ? picture.Pixels[static_cast<size_t>(y) * picture.Width + x] : 0u;
}

bool IsBackground(uint32_t pixel, int tolerance) {
  for (int shift : {16, 8, 0})
    if (OverWhite(pixel, shift) < 255 - tolerance) return false;
  return true;
}

struct Score {
  size_t Counted = 0;
  size_t Differing = 0;
  double Share() const { return Counted == 0 ? 0.0 : static_cast<double>(Differing) / Counted; }
};

// Over the larger of the two sizes; outside a picture is background.
Score Compare(const gr::PixelBuffer& ours, const gr::PixelBuffer& reference, int tolerance) {
  Score score;
  const int width = std::max(ours.Width, reference.Width), height = std::max(ours.Height, reference.Height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t a = PixelAt(ours, x, y), b = PixelAt(reference, x, y);
      if (IsBackground(a, tolerance) && IsBackground(b, tolerance)) continue;
      ++score.Counted;
      bool same = true;
      for (int shift : {16, 8, 0}) same &= std::abs(OverWhite(a, shift) - OverWhite(b, shift)) <= tolerance;
      score.Differing += same ? 0 : 1;
    }
  }
  return score;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [--size N] [--tolerance T] [--save DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  int size = -1, tolerance = 16;
  std::filesystem::path saveTo;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") size = std::atoi(argv[i + 1]);
    if (option == "--tolerance") tolerance = std::atoi(argv[i + 1]);
    if (option == "--save") saveTo = argv[i + 1];
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (it->is_regular_file() && extension == ".svg") files.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "cannot read %s\n", folder.string().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::printf("pixels differing over white, tolerance %d per channel, counted where either is not background\n",
              tolerance);
  std::map<std::string, int> roads;
  double sum = 0, worst = -1;
  std::string worstName;
  for (const std::filesystem::path& file : files) {
    const std::string name = std::filesystem::relative(file, folder).string();
    std::filesystem::path referenceFile = file;
    referenceFile.replace_extension(".png");
    std::string road = "failed", against = "renderer";
    double share = 1.0;
    try {
      const std::string text = ReadText(file);
      std::optional<gr::PixelBuffer> reference;
      int openSize = size;
      if (std::filesystem::is_regular_file(referenceFile)) {
        reference = gr::PixelBuffer::Load(referenceFile);
        openSize = std::max(reference->Width, reference->Height);
        against = "reference";
      }
      const std::optional<gr::PictureFile::Opened> opened = gr::PictureFile::OpenSvg(text, openSize, name);
      if (!opened) throw std::runtime_error("opens as nothing");
      road = opened->Shapes ? "shapes" : "renderer";
      if (!reference) {
        reference = gr::SvgFile::Rasterise(text, std::max(opened->Buffer->Width, opened->Buffer->Height));
        if (!reference) throw std::runtime_error("the renderer draws nothing to compare with");
      }
      share = Compare(*opened->Buffer, *reference, tolerance).Share();
      if (!saveTo.empty()) {
        const std::string stem = (saveTo / file.stem()).string();
        opened->Buffer->Save(stem + ".opened.png", 100);
        reference->Save(stem + "." + against + ".png", 100);
      }
      std::printf("  %6.2f%%  %-8s %5d x %-5d  %s (against the %s)\n", share * 100, road.c_str(), opened->Buffer->Width,
                  opened->Buffer->Height, name.c_str(), against.c_str());
    } catch (const std::exception& e) {
      std::printf("  %6.2f%%  %-8s %s: %s\n", share * 100, road.c_str(), name.c_str(), e.what());
    }
    ++roads[road];
    sum += share;
    if (share > worst) worst = share, worstName = name;
  }
  if (files.empty()) {
    std::printf("no SVG files\n");
    return 0;
  }
  std::string counts;
  for (const auto& [road, count] : roads) counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + road;
  std::printf("%zu files (%s): mean %.2f%% of pixels differ, worst %.2f%% (%s)\n", files.size(), counts.c_str(),
              sum / files.size() * 100, worst * 100, worstName.c_str());
  return 0;
}
