/*
 * Exercises saving and opening of picture files by looking at the bytes on disk as well as the
 * pixels read back. The JPEG tests assemble small streams from hand-made marker segments, send
 * them through the resolution writer and compare the whole result. The remaining tests work in a
 * temporary folder: a picture is saved or raw bytes are planted there, then the file is opened
 * again or its first bytes and PNG chunks are inspected. Failures come in two forms that callers
 * must keep apart: saving throws IoError, while opening an undecodable picture gives an empty
 * result.
 */
#include "core/files/PictureFile.h"

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/Errors.h"
#include "core/files/PictureEncoders.h"

namespace gr {
namespace {

using namespace testing_files;

// The length field counts its own two bytes but not the marker, so a 14-byte body gives length 16
// and a segment of 18 bytes. The field has 16 bits, high byte first, which limits the body to
// 65533 bytes.
std::vector<uint8_t> Segment(uint8_t marker, std::vector<uint8_t> body) {
  const size_t length = body.size() + 2;
  std::vector<uint8_t> segment(length + 2);
  segment[0] = 0xFF;
  segment[1] = marker;
  segment[2] = static_cast<uint8_t>(length >> 8);
  segment[3] = static_cast<uint8_t>(length);
  std::copy(body.begin(), body.end(), segment.begin() + 4);
  return segment;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint8_t> WithResolution(const std::vector<uint8_t>& encoded, int dpi) {
  std::vector<uint8_t> out;
  // The writer delivers its output through a callback, so the pieces are appended in the order
  // they come and the tests do not depend on how the output is divided.
  PictureFile::WriteJpegWithResolution(encoded, [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); },
                                       dpi);
  return out;
}

// The 76-byte segment for 300 dpi, written out.
const std::vector<uint8_t> Segment300 = {
    0xFF, 0xE1, 0x00, 0x4A, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x1B, 0x01, 0x05, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x3A, 0x00, 0x00, 0x00, 0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Both APP1 segments before the tables disappear, the Exif one and the other, while APP0, the
// comment and APP2 keep their order. The APP1 behind the quantization tables survives, because the
// segment walk has stopped by then.
TEST(JpegResolution, SegmentFollowsTheStartMarkerAndEncoderApp1IsDropped) {
  const auto app0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  const auto exif = Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42});
  const auto comment = Segment(0xFE, {'h', 'i'});
  const auto xmp = Segment(0xE1, std::vector<uint8_t>(40, 'x'));
  const auto icc = Segment(0xE2, {'I', 'C', 'C'});
  const auto tables = Segment(0xDB, std::vector<uint8_t>(65, 1));  // frame data: walked no further
  const auto lateApp1 = Segment(0xE1, {'l', 'a', 't', 'e'});
  const std::vector<uint8_t> end{0xFF, 0xD9};
  const auto encoded = Joined({{0xFF, 0xD8}, app0, exif, comment, xmp, icc, tables, lateApp1, end});
  EXPECT_EQ(WithResolution(encoded, 300), Joined({{0xFF, 0xD8}, Segment300, app0, comment, icc, tables, lateApp1, end}));
}

// The smallest input, just start and end markers, gives 2 + 76 + 2 = 80 bytes. The two resolution
// numerators lie at 60 and 68 within the segment, thus at 62 and 70 in the file, low byte first:
// 4800 is 0x12C0 and is stored as C0 12 00 00.
TEST(JpegResolution, ResolutionBytes) {
  const struct {
    int dpi;
    std::vector<uint8_t> bytes;
  } cases[] = {{300, {0x2C, 0x01, 0x00, 0x00}}, {72, {0x48, 0, 0, 0}}, {4800, {0xC0, 0x12, 0, 0}}, {10, {10, 0, 0, 0}}};
  for (const auto& c : cases) {
    const auto out = WithResolution({0xFF, 0xD8, 0xFF, 0xD9}, c.dpi);
    ASSERT_EQ(out.size(), 80u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 62, out.begin() + 66), c.bytes) << c.dpi;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 70, out.begin() + 74), c.bytes) << c.dpi;
  }
}

TEST(JpegResolution, SavedJpegHoldsExactlyOneApp1AtOffsetTwo) {
  test::TempDir folder;
  PictureFile::Save(Pattern(40, 30), folder / "photo.JPEG", 90, 300);
  const auto file = ReadBytes(folder / "photo.JPEG");
  ASSERT_GT(file.size(), 80u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 78), Joined({{0xFF, 0xD8}, Segment300}));
  int app1 = 0;
  // Steps from segment to segment, adding two marker bytes and the stored length each time. It
  // must stop at 0xDA, start of scan, because the compressed data after it is not divided into
  // segments with lengths.
  for (size_t p = 2; p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA;) {
    app1 += file[p + 1] == 0xE1;
    p += 2 + (size_t{file[p + 2]} << 8 | file[p + 3]);
  }
  EXPECT_EQ(app1, 1);
  const auto opened = PictureFile::Open(folder / "photo.JPEG", 0);
  ASSERT_TRUE(opened.has_value());
  // JPEG is lossy, so the pixels only have to be near the pattern; this shows that the inserted
  // segment leaves the picture decodable.
  EXPECT_LE(MaxChannelDifference(*opened->Buffer, Pattern(40, 30)), 64);
}

// The extension is compared without regard to case, and a name with an unlisted extension or none
// gets PNG bytes. For JPEG the fourth byte, 0xE1, already proves the resolution segment; for PNG
// the chunk list is searched for pHYs.
TEST(PictureFile, SaveChoosesTheFormatByExtension) {
  test::TempDir folder;
  const PixelBuffer picture = Pattern(8, 8);
  const struct {
    const char* name;
    std::vector<uint8_t> start;
    bool resolution;
  } cases[] = {
      {"a.jpg", {0xFF, 0xD8, 0xFF, 0xE1}, true},
      {"a.JPEG", {0xFF, 0xD8, 0xFF, 0xE1}, true},
      {"a.png", {0x89, 'P', 'N', 'G'}, true},
      {"a.webp", {'R', 'I', 'F', 'F'}, false},
      {"a.bmp", {0x89, 'P', 'N', 'G'}, false},  // PNG bytes under that name
      {"noextension", {0x89, 'P', 'N', 'G'}, false},
  };
  for (const auto& c : cases) {
    PictureFile::Save(picture, folder / c.name, 90, 300);
    const auto file = ReadBytes(folder / c.name);
    ASSERT_GE(file.size(), 16u) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), c.start) << c.name;
    if (c.start[0] == 0x89) {
      bool physical = false;
      for (const auto& chunk : PngChunks(file)) physical |= chunk.Type == "pHYs";
      EXPECT_EQ(physical, c.resolution) << c.name;
    }
  }
}

// An empty buffer makes each of the three formats fail, and the earlier content must still be
// there afterwards, so the target may not be truncated before encoding has succeeded.
TEST(PictureFile, FailedSaveKeepsTheOldFile) {
  test::TempDir folder;
  for (const char* name : {"old.png", "old.jpg", "old.webp"}) {
    WriteBytes(folder / name, {1, 2, 3});
    EXPECT_THROW(PictureFile::Save(PixelBuffer(), folder / name, 90, 300), IoError) << name;
    EXPECT_EQ(ReadBytes(folder / name), (std::vector<uint8_t>{1, 2, 3})) << name;
  }
  // Here the picture is valid and the folder is what is lacking: the save has to report that and
  // not create the folder.
  EXPECT_THROW(PictureFile::Save(Pattern(4, 4), folder / "missing" / "a.png", 90, 300), IoError);
  // Nothing but the three old files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 3);
}

TEST(PictureFile, SaveReplacesAnExistingFile) {
  test::TempDir folder;
  WriteBytes(folder / "a.png", {1, 2, 3});
  PictureFile::Save(Pattern(5, 5), folder / "a.png", 90, 96);
  EXPECT_EQ(PixelBuffer::Load(folder / "a.png").Pixels, Pattern(5, 5).Pixels);
}

// Only the last extension of the file name counts, not a dot in a folder name or an earlier one as
// in a.svg.txt. A bare ".gif" is accepted, although std::filesystem's extension() returns nothing
// for such a name. Each SVG path is also a supported one.
TEST(PictureFile, SupportedExtensions) {
  const struct {
    const char* path;
    bool supported, svg;
  } cases[] = {
      {"a.PNG", true, false},  {"a.jpe", false, false},      {"a.svg.txt", false, false}, {"dir.png/a", false, false},
      {"a.SVG", true, true},   {"noextension", false, false}, {"a.HEIC", true, false},    {"a.tiff", true, false},
      {"a.avif", true, false}, {"a.webp", true, false},      {"a.jpeg", true, false},     {".gif", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureFile::IsSupported(c.path), c.supported) << c.path;
    EXPECT_EQ(PictureFile::IsSvg(c.path), c.svg) << c.path;
  }
}

// Null pointers and an absent From print as nothing, which leaves two spaces before the closing
// brace. Equality compares the buffer pointers and not the pixels, so two results match only if
// they share one buffer.
TEST(PictureFile, OpenedPrintsAndComparesItsMembers) {
  auto buffer = std::make_shared<const PixelBuffer>(2, 2);
  PictureFile::Opened plain{buffer, nullptr, std::nullopt};
  PictureFile::Opened reduced{buffer, nullptr, std::pair{30000, 20000}};
  EXPECT_EQ(plain.ToString(), "Opened { Buffer = PixelBuffer, Shapes = , From =  }");
  EXPECT_EQ(reduced.ToString(), "Opened { Buffer = PixelBuffer, Shapes = , From = (30000, 20000) }");
  EXPECT_EQ(plain, (PictureFile::Opened{buffer, nullptr, std::nullopt}));
  EXPECT_NE(plain, reduced);
  // An equal copy of the buffer is another buffer.
  EXPECT_NE(plain, (PictureFile::Opened{std::make_shared<const PixelBuffer>(2, 2), nullptr, std::nullopt}));
}

TEST(PictureFile, MissingDamagedAndUnknownFilesOpenAsNone) {
  test::TempDir folder;
  // A correct signature and a header chunk announcing 13 bytes, of which just one follows.
  WriteBytes(folder / "damaged.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 9});
  auto jpeg = PictureEncoders::EncodeJpeg(Pattern(16, 16), 90);
  jpeg->resize(20);  // cut inside the headers
  WriteBytes(folder / "cut.jpg", *jpeg);
  WriteBytes(folder / "text.gif", {'h', 'e', 'l', 'l', 'o'});
  WriteBytes(folder / "empty.webp", {});
  for (const char* name : {"missing.png", "damaged.png", "cut.jpg", "text.gif", "empty.webp", "missing.tif"}) {
    EXPECT_FALSE(PictureFile::Open(folder / name, 0).has_value()) << name;
    try {
      PixelBuffer::Load(folder / name);
      // Reached only if Load returns normally. A try block is used in place of EXPECT_THROW so
      // that the message, which must contain the full path, can be checked too.
      ADD_FAILURE() << name << " loaded";
    } catch (const IoError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot decode " + (folder / name).string());
    }
  }
}

TEST(PictureFile, SvgFilesGoToTheVectorReaders) {
  test::TempDir folder;
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  WriteBytes(folder / "a.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
  // A document without shapes is rendered as pixels, scaled to the side asked for.
  auto opened = PictureFile::Open(folder / "a.svg", 2048);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->Buffer);
  EXPECT_EQ(opened->Buffer->Width, 2048);
  EXPECT_EQ(opened->Buffer->Height, 2048);
  EXPECT_FALSE(opened->Shapes);
  // A missing SVG throws, unlike a missing PNG or TIFF, which opens as none.
  EXPECT_THROW(PictureFile::Open(folder / "missing.svg", 2048), IoError);
  // A PNG named .svg is still an SVG path: no picture decoder is asked.
  PictureFile::Save(Pattern(4, 4), folder / "picture.png", 90, 300);
  // Renaming changes the extension and leaves the PNG bytes as they were, so the result depends on
  // the path alone.
  std::filesystem::rename(folder / "picture.png", folder / "picture.svg");
  EXPECT_FALSE(PictureFile::Open(folder / "picture.svg", 2048).has_value());
}

// Saving straight from the buffer takes a quality but no resolution, so neither the JPEG segment
// nor the pHYs chunk may appear. The .bmp name again yields PNG, whose translucent pixels come
// back exactly.
TEST(PixelBufferFiles, SaveWritesJpegOrPngByExtension) {
  test::TempDir folder;
  const PixelBuffer picture = Pattern(12, 10, true);
  picture.Save(folder / "brush.JPEG", 95);
  picture.Save(folder / "brush.bmp", 95);
  const auto jpeg = ReadBytes(folder / "brush.JPEG");
  const auto png = ReadBytes(folder / "brush.bmp");
  EXPECT_EQ(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 3), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
  EXPECT_NE(jpeg[3], 0xE1);  // no resolution segment
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 4), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
  for (const auto& chunk : PngChunks(png)) EXPECT_NE(chunk.Type, "pHYs");
  EXPECT_EQ(PixelBuffer::Load(folder / "brush.bmp").Pixels, picture.Pixels);
}

}  // namespace
}  // namespace gr
