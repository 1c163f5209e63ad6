/*
 * Loads embedded pictures by name through BrushKit::LoadImage and checks that a JPEG arrives
 * opaque and equal on a second load, and that an unknown name or a non-picture resource throws
 * IoError, with the name in the message.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/brushes/BrushKit.h"

namespace gr {
namespace {

TEST(BrushKitLoadImage, DecodesAnEmbeddedJpegOpaque) {
  PixelBuffer paper = BrushKit::LoadImage("PaperTexture.jpg");
  EXPECT_EQ(paper.Width, 829);
  EXPECT_EQ(paper.Height, 829);
  // ASSERT stops at the first translucent pixel, where EXPECT could log 829 * 829 failures.
  for (uint32_t p : paper.Pixels) ASSERT_TRUE(PixelBuffer::IsOpaque(p));
  // Each call decodes anew.
  EXPECT_EQ(BrushKit::LoadImage("PaperTexture.jpg"), paper);
}

TEST(BrushKitLoadImage, MissingOrUndecodableResourcesFail) {
  try {
    BrushKit::LoadImage("NoSuchPicture.jpg");
    FAIL();
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), "cannot decode NoSuchPicture.jpg");
  }
  EXPECT_THROW(BrushKit::LoadImage("paperTexture.jpg"), IoError);  // names match exactly
  EXPECT_THROW(BrushKit::LoadImage("About.txt"), IoError);         // not a picture
}

}  // namespace
}  // namespace gr
