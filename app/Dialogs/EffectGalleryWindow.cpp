/*
 * Builds the sheet of effect cards and runs the preview that slides in beside the hovered one. The
 * constructor stacks the catalogue's categories, five cards to a row, and sizes the dialog to the
 * result within the host's height. Entering a card records it in Hovered and calls ShowPreview,
 * which starts a timer; Tick then moves and fades the preview from the clock, and leaving calls
 * HidePreview. A left click released on a card goes through Select, which stores the id and closes
 * the dialog. Favourites are not stored here but asked of the owner's callbacks.
 */
#include "app/Dialogs/EffectGalleryWindow.h"

#include <QColor>
#include <QCursor>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/Controls/FmxText.h"
#include "app/LangControls.h"
#include "app/TextTools.h"
#include "core/effects/EffectCatalog.h"

namespace gr {
namespace {

QString SamplePath(int id) { return QStringLiteral(":/Assets/EffectGallery/EG%1.jpg").arg(id); }

}  // namespace

// Assembles the card from QML pieces laid over each other. The star has its own MouseArea, which
// takes left presses there, so toggling a favourite does not also select the effect.
GalleryCard::GalleryCard(EffectGalleryWindow& gallery, int id, bool current)
    : gallery_(gallery), id_(id), current_(current) {
  setSize(QSizeF(EffectGalleryWindow::CardWidth, EffectGalleryWindow::CardHeight));
  setAcceptHoverEvents(true);
  setAcceptedMouseButtons(Qt::AllButtons);
  setCursor(Qt::PointingHandCursor);
  setProperty("tag", id);

  // The middle of the sample: from (w / 6, h / 5), half its width and height.
  thumbnail_ = AdvWindow::MakeItem("Item { width: 160; height: 160; clip: true }", this);
  thumbnail_->setObjectName(QStringLiteral("CardThumbnail"));
  QImageReader reader(SamplePath(id));
  // The picture's size is needed before loading, to work out the crop.
  const QSize size = reader.size();
  if (QFile::exists(SamplePath(id)) && size.isValid()) {
    QQuickItem* image = AdvWindow::MakeItem(
        "Image { anchors.fill: parent; fillMode: Image.Stretch; smooth: true; mipmap: true; asynchronous: true }",
        thumbnail_);
    const int w = size.width(), h = size.height();
    // Integer division: a 512 by 512 sample is cropped to 256 by 256 from (85, 102). The crop is
    // set before the source so that loading starts with it.
    image->setProperty("sourceClipRect", QRectF(w / 6, h / 5, w / 2, h / 2));
    // QFile takes the resource path as ":/...", a QML source needs "qrc:/...".
    image->setProperty("source", QUrl(QStringLiteral("qrc") + SamplePath(id)));
  } else {
    // No sample yet: a plain tile in its place.
    AdvWindow::MakeItem("Rectangle { anchors.fill: parent; radius: 4; color: Theme.GrPanel; opacity: 0.6 }", thumbnail_)
        ->setObjectName(QStringLiteral("CardPlaceholder"));
  }
  // The 3-unit border lies just outside the 160-unit thumbnail. It is a child of the card because
  // the thumbnail clips its children.
  frame_ = AdvWindow::MakeItem(
      "Rectangle { x: -3; y: -3; width: 166; height: 166; radius: 4; color: \"transparent\";"
      " border.width: 3; border.color: \"#FF61B9D2\" }",
      this);
  frame_->setVisible(current);
  auto* name = static_cast<FmxText*>(AdvWindow::MakeItem(
      "FmxText { y: 164; width: 160; height: 34; fontSize: 13; horizontalAlignment: FmxText.AlignHCenter;"
      " wrapMode: FmxText.WordWrap; color: Theme.GrText }",
      this));
  const auto info = EffectCatalog::Find(id);
  name->SetText(info ? QString::fromStdString(info->Name) : QString::number(id));
  star_ = AdvWindow::MakeItem(
      "Rectangle { x: 128; y: 6; width: 26; height: 26; radius: 13; visible: false; property string toolTip: \"\"\n"
      "  SvgIcon { objectName: \"StarIcon\"; anchors.fill: parent; anchors.margins: 5; icon: \"FavStar\" }\n"
      "  MouseArea { id: starArea; objectName: \"StarArea\"; anchors.fill: parent; hoverEnabled: true;"
      " cursorShape: Qt.PointingHandCursor }\n"
      "  ToolTip.visible: starArea.containsMouse && toolTip !== \"\"; ToolTip.text: toolTip; ToolTip.delay: 600\n"
      "  readonly property alias starArea: starArea\n"
      "}",
      this);
  starIcon_ = star_->findChild<QQuickItem*>(QStringLiteral("StarIcon"));
  QObject* area = star_->findChild<QObject*>(QStringLiteral("StarArea"));
  AdvWindow::OnSignal(area, SIGNAL(entered()), [this] { SetStarHot(true); });
  AdvWindow::OnSignal(area, SIGNAL(exited()), [this] { SetStarHot(false); });
  AdvWindow::OnSignal(area, SIGNAL(released(QQuickMouseEvent*)), [this] {
    // Either callback may be empty. The star is redrawn from the owner's answer afterwards, not
    // from an assumed flip.
    if (gallery_.Favourites().ToggleFavourite) gallery_.Favourites().ToggleFavourite(id_);
    UpdateStar(true);
  });
  UpdateStar(false);
}

// Asks the owner afresh on each call. Without an IsFavourite callback the effect counts as no
// favourite, so its star shows only while hovered.
void GalleryCard::UpdateStar(bool hovering) {
  const bool favourite = gallery_.Favourites().IsFavourite && gallery_.Favourites().IsFavourite(id_);
  star_->setVisible(hovering || favourite);
  star_->setProperty("color", QColor::fromRgba(starHot_ ? 0xCC000000u : 0x8C000000u));
  starIcon_->setProperty("icon", favourite ? QStringLiteral("FavStarFilled") : QStringLiteral("FavStar"));
  starIcon_->setProperty("tint", QColor::fromRgba(favourite ? 0xFFF2B05Eu : 0xFFFFFFFFu));
  Lang::SetTip(star_, favourite ? "Remove from favourites" : "Add to favourites");
}

void GalleryCard::SetStarHot(bool hot) {
  starHot_ = hot;
  star_->setProperty("color", QColor::fromRgba(hot ? 0xCC000000u : 0x8C000000u));
}

void GalleryCard::hoverEnterEvent(QHoverEvent* event) {
  // Has to be set even if no sample loads, because HidePreview acts only for the card recorded
  // here.
  gallery_.Hovered = this;
  UpdateStar(true);
  frame_->setVisible(true);
  gallery_.ShowPreview(*this);
  event->accept();
}

void GalleryCard::hoverLeaveEvent(QHoverEvent* event) {
  frame_->setVisible(current_);
  UpdateStar(false);
  gallery_.HidePreview(*this);
  event->accept();
}

void GalleryCard::mousePressEvent(QMouseEvent* event) {
  // Looks at all buttons held, so pressing another one while the left is down keeps the click
  // alive.
  pressed_ = event->buttons().testFlag(Qt::LeftButton);
  event->accept();
}

void GalleryCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool pressed = pressed_;
  pressed_ = false;  // cleared on any release, so a later press starts afresh
  event->accept();
  const QPointF p = event->position();
  // A release outside the card cancels the click. Select comes last because it closes the gallery
  // this card belongs to.
  if (pressed && p.x() >= 0 && p.y() >= 0 && p.x() <= width() && p.y() <= height()) gallery_.Select(id_);
}

GalleryPreview::GalleryPreview(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GalleryPreview::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void GalleryPreview::paint(QPainter* painter) {
  if (picture_.isNull()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, width(), height()), 16, 16);
  painter->setClipPath(rounded);
  painter->drawImage(QRectF(0, 0, width(), height()), picture_);
}

// The scroll box and preview are made without a parent and handed to Place once set up. The
// preview gets a high z so that it covers the cards.
EffectGalleryWindow::EffectGalleryWindow(Owner owner, int currentId, double hostHeight)
    : AdvWindow(QStringLiteral("Effect gallery"), Width), owner_(std::move(owner)) {
  Draggable = false;
  Frame()->setCursor(Qt::ArrowCursor);
  // The dimming over the main window.
  QQuickItem* dim = MakeItem("Rectangle { anchors.fill: parent; color: \"#40000000\" }", this);
  dim->setZ(-1);
  monotonic_.start();
  // Monotonic, so a change of the system time cannot disturb the animation.
  Clock = [this] { return monotonic_.elapsed(); };
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });

  scroll_ = MakeItem("GrScrollBox { width: 908; contentHeight: sheet.height; readonly property alias sheet: sheet\n"
                     "  Item { id: sheet; objectName: \"Cards\"; width: 908 } }",
                     nullptr);
  scroll_->setObjectName(QStringLiteral("GalleryScroll"));
  auto* cards = scroll_->property("sheet").value<QQuickItem*>();
  double y = 12;
  for (const EffectCategory& category : EffectCatalog::Categories()) {
    auto* heading = static_cast<FmxText*>(
        MakeItem("FmxLabel { height: 24; fontSize: 15; fontWeight: 700; color: Theme.GrTitle }", cards));
    heading->SetText(QString::fromStdString(std::string(TextTools::Trim(category.Name))));
    heading->setWidth(900);
    heading->setPosition(QPointF(4, y));
    heading->setObjectName(QStringLiteral("GalleryHeading"));
    const size_t n = category.Effects.size();
    for (size_t j = 0; j < n; ++j) {
      const int id = category.Effects[j].Id;
      auto* card = new GalleryCard(*this, id, id == currentId);
      card->setParent(cards);
      // The QObject parent owns the card, the parent item makes it appear; cards_ holds plain
      // pointers only.
      card->setParentItem(cards);
      // With y = 12, card 7 falls in column 2 of row 1, at x = 2 * 176 + 4 = 356 and y = 214 + 12
      // + 32 = 258.
      card->setPosition(QPointF(static_cast<double>(j % 5) * ColumnStep + 4, static_cast<double>(j / 5) * RowStep + y + 32));
      cards_.push_back(card);
    }
    // The same step as in HeadingTops; change both together.
    y = std::ceil(static_cast<double>(n) / 5) * RowStep + 8 + y + 32;
  }
  cards->setHeight(y);
  // Content taller than the host allows is scrolled. With y = 960 and a host of 900, s is 736 and
  // the dialog's height 793: 45 above the sheet and 12 below.
  const double s = std::min(y, hostHeight - 164);
  scroll_->setHeight(s);
  Place(scroll_, 24, 45);
  SetHeight(s + 57);

  // The shadow is twelve nested rectangles, each one unit smaller all round than the last. Their
  // faint blacks add up inwards, to about 0.51 opacity where all overlap.
  previewBox_ = MakeItem(
      "Item { width: 400; height: 400; visible: false\n"
      "  Repeater { model: 12\n"
      "    Rectangle { required property int index; readonly property real spread: 12 - index\n"
      "      x: 8 - spread; y: 12 - spread; width: 400 + 2 * spread; height: 400 + 2 * spread;"
      " radius: 16 + spread; color: Qt.rgba(0, 0, 0, 0.7 / 12) } } }",
      nullptr);
  previewBox_->setObjectName(QStringLiteral("GalleryPreview"));
  preview_ = new GalleryPreview(previewBox_);
  preview_->setSize(QSizeF(PreviewSide, PreviewSide));
  Place(previewBox_, 0, 0);
  previewBox_->setZ(20);
}

// Reads and decodes the file on every call, keeping nothing. A missing file and one that does not
// decode both give none.
std::optional<QImage> EffectGalleryWindow::LoadSample(int id) {
  QFile file(SamplePath(id));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QImage image;
  const bool decoded = image.loadFromData(file.readAll(), "JPEG");
  file.close();
  if (!decoded || image.isNull()) return std::nullopt;
  return image;
}

// Sizes 7 and 3 give 12, 480 and 734: seven cards take two rows, 2 * 214 + 8 + 32 = 468, and three
// take one, 254. An empty list gives just 12.
std::vector<double> EffectGalleryWindow::HeadingTops(const std::vector<size_t>& counts) {
  std::vector<double> tops;
  double y = 12;
  for (size_t n : counts) {
    tops.push_back(y);
    y = std::ceil(static_cast<double>(n) / 5) * RowStep + 8 + y + 32;
  }
  tops.push_back(y);
  return tops;
}

// Prefers the card's right side: x = 28 slides from 156 to 204. At x = 732 the right edge would be
// 1308, past the limit of 924, so it goes left, from 364 to 316. The outer max wins in a low
// frame, keeping the top at 48 even if the bottom then overruns.
EffectGalleryWindow::Slide EffectGalleryWindow::PreviewSlide(double x, double y, double frameHeight) {
  Slide slide;
  slide.To = x + CardWidth + 16;
  slide.From = slide.To - 48;
  if (slide.To + PreviewSide > PreviewLimit) {
    slide.To = x - 16 - PreviewSide;
    slide.From = slide.To + 48;
  }
  slide.Top = std::max(48.0, std::min(y - 120, frameHeight - PreviewSide - 4));
  return slide;
}

// d runs from -1 to 0 in 0.45 seconds, and the factor from 0 to 1 with an overshoot on the way.
// From 156 to 204, half the time gives a factor of 1.088, so about 208, before it settles back;
// later times stay at To.
double EffectGalleryWindow::SlideLeft(const Slide& slide, double t) {
  const double d = std::min(1.0, t / 0.45) - 1;
  return slide.From + (slide.To - slide.From) * (1 + 2.70158 * d * d * d + 1.70158 * d * d);
}

void EffectGalleryWindow::ShowPreview(GalleryCard& card) {
  const std::optional<QImage> sample = LoadSample(card.Id());
  if (!sample) return;  // no preview; whatever was showing stays
  preview_->SetPicture(*sample);
  // Mapping to the body takes the scroll position into account.
  const QPointF corner = card.mapToItem(Body(), QPointF(0, 0));
  slide_ = PreviewSlide(corner.x(), corner.y(), Frame()->height());
  previewBox_->setPosition(QPointF(slide_.From, slide_.Top));
  // Made transparent and moved to its start before it is shown, so it never flashes at full
  // opacity or in the old place.
  previewBox_->setOpacity(0);
  previewBox_->setVisible(true);
  started_ = Clock();
  timer_.stop();
  timer_.start();
}

void EffectGalleryWindow::HidePreview(GalleryCard& card) {
  // If the pointer has already entered another card, that card owns the preview, and a late leave
  // from this one must not hide it.
  if (Hovered != &card) return;
  Hovered = nullptr;
  timer_.stop();
  previewBox_->setVisible(false);
}

// Works from elapsed time, not a count of ticks, so late ticks skip ahead instead of slowing the
// slide. The fade is complete at 0.3 seconds, the slide at 0.45.
void EffectGalleryWindow::Tick() {
  const double t = static_cast<double>(Clock() - started_) / 1000;
  previewBox_->setOpacity(std::min(1.0, t / 0.3));
  previewBox_->setX(SlideLeft(slide_, t));
  // The same expression as d in SlideLeft, tested after the move, so the timer stops only once the
  // preview stands exactly at To.
  if (std::min(1.0, t / 0.45) - 1 >= 0) timer_.stop();
}

void EffectGalleryWindow::Select(int id) {
  // Stored before closing, so that whatever reacts to the close can already read it.
  SelectedId = id;
  Close(true);
}

void EffectGalleryWindow::mousePressEvent(QMouseEvent* event) {
  // Only a press on the dimmed area itself closes the gallery.
  if (!Frame()->contains(mapToItem(Frame(), event->position()))) {
    event->accept();
    Close(false);
    return;
  }
  AdvWindow::mousePressEvent(event);
}

}  // namespace gr
