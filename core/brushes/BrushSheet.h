// The user's brush set in every form the painters read: uniform 256 x 256
// tips, brushes without and with their orientation, knife tips and grey
// masks. Each form is built the first time it is asked for, once, and then
// shared read-only; concurrent first readers wait for the one build.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/brushes/OldBrush.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class BrushSheet {
 public:
  // Every tip scaled to touch the 256 x 256 square with its longer side.
  explicit BrushSheet(const std::vector<PixelBuffer>& tips);
  BrushSheet(const BrushSheet&) = delete;
  BrushSheet& operator=(const BrushSheet&) = delete;

  const std::vector<std::shared_ptr<const PixelBuffer>>& Tips() const { return TipList; }

  // The inked tips (some alpha of 11 or more), angle 0.
  const std::vector<Brush>& Brushes() const;
  // The inked tips with their dominant angle (threshold 20, weight 1000).
  const std::vector<Brush>& OrientedBrushes() const;
  // Every tip with its dominant angle (threshold 0, weight 1).
  const std::vector<Brush>& AllOrientedBrushes() const;
  // A knife tip for every tip with a hull.
  const std::vector<OldBrush>& KnifeTips() const;
  // One grey 256 x 256 picture per tip: 255 - alpha in all three bytes.
  const std::vector<BgrImage>& LegacyMasks() const;

  // The tip scaled (linear, antialiased) and centred in a 256 x 256 picture.
  static PixelBuffer RenderThumbnail(const PixelBuffer& tip);
  static BgrImage MaskToImage(const PixelBuffer& tip);

  // How many times each form was built (for the sheet's own tests).
  int Builds() const;

 private:
  template <typename T>
  struct Lazy {
    mutable std::once_flag Once;
    mutable T Value;
  };
  template <typename T, typename Make>
  const T& Get(const Lazy<T>& lazy, Make make) const;

  std::vector<std::shared_ptr<const PixelBuffer>> TipList;
  Lazy<std::vector<Brush>> BrushList, OrientedList, AllOrientedList;
  Lazy<std::vector<OldBrush>> KnifeList;
  Lazy<std::vector<BgrImage>> MaskList;
  mutable std::atomic<int> BuildCount{0};
};

}  // namespace gr
