#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace brenvale {

QImage DrawAppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 32-unit grid and scaled, so both sizes show the same picture.
  painter.scale(size / 32.0, size / 32.0);

  // The box: a dark teal body with a USB plug on its left side.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1F, 0x5F, 0x6B));
  painter.drawRoundedRect(QRectF(5, 3, 24, 26), 4, 4);
  painter.setBrush(QColor(0x9A, 0xA5, 0xAD));
  painter.drawRect(QRectF(1, 12, 5, 8));

  // A down arrow into a flash chip: new firmware going in.
  painter.setBrush(QColor(0xF2, 0xB1, 0x34));
  painter.drawRect(QRectF(15, 6, 4, 8));
  const QPolygonF arrow({QPointF(11, 13), QPointF(23, 13), QPointF(17, 19)});
  painter.drawPolygon(arrow);
  painter.setBrush(QColor(0xF4, 0xF4, 0xF0));
  painter.drawRect(QRectF(10, 21, 14, 5));
  return image;
}

QIcon LoadAppIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(16)));
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(32)));
  return icon;
}

}  // namespace brenvale
