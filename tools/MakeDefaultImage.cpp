// Makes Assets/DefaultImage.jpg, the picture the main window offers when the
// user has none at hand: the astronaut photograph (public domain, NASA; from
// the sample data of Debian's python3-skimage), cut to its middle 2:3 part
// and enlarged to 960 x 1440 with the cubic resampler.
//
//   MakeDefaultImage <astronaut.png> <Assets/DefaultImage.jpg>
#include <cstdio>
#include <exception>

#include "core/files/PictureFile.h"
#include "core/image/Resample.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakeDefaultImage <astronaut.png> <DefaultImage.jpg>\n");
    return 2;
  }
  try {
    auto opened = gr::PictureFile::Open(argv[1], 2048);
    if (!opened || opened->Buffer->Width != 512 || opened->Buffer->Height != 512) {
      std::fprintf(stderr, "%s is not the 512 x 512 photograph\n", argv[1]);
      return 1;
    }
    // The middle 340 x 510 (exactly 2:3) of the square picture.
    const gr::PixelBuffer part = opened->Buffer->Crop(86, 1, 340, 510);
    const gr::PixelBuffer picture =
        gr::Resample::Resize(part, 960, 1440, gr::SamplingOptions::Mitchell(), false);
    gr::PictureFile::Save(picture, argv[2], 90, 96);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
