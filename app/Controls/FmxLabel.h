// The label of the layout and the dialogs: a translated text drawn centred
// vertically in the label with its baseline on a whole unit, so that text
// stays crisp and rows of labels line up.
#pragma once

#include "app/Controls/FmxText.h"

namespace gr {

class FmxLabel : public FmxText {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit FmxLabel(QQuickItem* parent = nullptr);

  // Where the text layout is drawn for an origin: one unit further right
  // when right-aligned; a bold centred label starts where its regular-weight
  // text would; vertically centred with the baseline on a whole unit.
  QPointF TextOrigin(QTextLayout& layout, QPointF origin) const;

 protected:
  void RenderText(QPainter& painter, QTextLayout& layout, QPointF origin) override;
};

}  // namespace gr
