// Scores the program's SVG readers against the SVG renderer: every .svg file
// below a folder is opened as shapes, drawn at its opened size, and compared
// with the renderer's drawing of the same file at that size. A pixel matches
// when, both composited over white, no channel differs by more than the
// tolerance. Prints one line per file and a summary line.
//
//   SvgReaderScore FOLDER [--size N] [--tolerance T] [--save DIR]
//
// N is the opening size (-1 automatic, 0 the file's own size; default -1),
// T the channel tolerance (default 16); with DIR both drawings of every file
// are saved there as PNG files to look at.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/vector/SvgFile.h"
#include "core/vector/SvgRenderer.h"

namespace {

int OverWhite(uint32_t pixel, int shift) {
  const int channel = static_cast<int>((pixel >> shift) & 0xFF);
  return channel + 255 - static_cast<int>(pixel >> 24);
}

double MatchingShare(const gr::PixelBuffer& a, const gr::PixelBuffer& b, int tolerance) {
  size_t matching = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    bool same = true;
    for (int shift : {16, 8, 0}) same &= std::abs(OverWhite(a.Pixels[i], shift) - OverWhite(b.Pixels[i], shift)) <= tolerance;
    matching += same ? 1 : 0;
  }
  return a.Pixels.empty() ? 0.0 : static_cast<double>(matching) / a.Pixels.size();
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

  std::printf("match over white, tolerance %d per channel, opening size %d\n", tolerance, size);
  int read = 0;
  double sum = 0, lowest = 1;
  std::string lowestName;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = std::filesystem::relative(file, folder).string();
    std::optional<gr::VectorPicture> picture;
    try {
      picture = gr::SvgFile::Read(text, size);
    } catch (const std::exception& e) {
      std::printf("  refused  %s: %s\n", name.c_str(), e.what());
      continue;
    }
    if (!picture) {
      std::printf("  no shapes  %s (the renderer draws it)\n", name.c_str());
      continue;
    }
    const gr::PixelBuffer ours = picture->Render(picture->Width, picture->Height, true);
    gr::PixelBuffer reference(picture->Width, picture->Height);
    std::optional<gr::SvgRenderer> renderer = gr::SvgRenderer::Load(text);
    if (!renderer || !renderer->DrawFitted(reference)) {
      std::printf("  no reference  %s (the renderer cannot draw it)\n", name.c_str());
      continue;
    }
    const double share = MatchingShare(ours, reference, tolerance);
    if (!saveTo.empty()) {
      const std::string stem = (saveTo / file.stem()).string();
      ours.Save(stem + ".shapes.png", 100);
      reference.Save(stem + ".renderer.png", 100);
    }
    std::printf("  %6.2f%%  %5d x %-5d  %s\n", share * 100, picture->Width, picture->Height, name.c_str());
    ++read;
    sum += share;
    if (share < lowest) lowest = share, lowestName = name;
  }
  if (read == 0) {
    std::printf("%zu files, none read as shapes\n", files.size());
  } else {
    std::printf("%zu files, %d read as shapes: mean match %.2f%%, lowest %.2f%% (%s)\n", files.size(), read,
                sum / read * 100, lowest * 100, lowestName.c_str());
  }
  return 0;
}
