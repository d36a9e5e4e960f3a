#include "app/app_icon.h"

#include <QPainter>
#include <QPolygonF>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

namespace brenvale {

namespace {

// The drawing's grid: every shape is placed in units of a 32 x 32 square.
constexpr double kGridSize = 32.0;

// One filled shape of the drawing: a rectangle (with round corners where cornerRadius > 0) or,
// where points are given, a polygon.
struct IconShape {
  QRgb color;
  QRectF rect = {};
  double cornerRadius = 0;
  std::vector<QPointF> points = {};
};

// Painted in this order, later shapes over earlier ones.
const std::vector<IconShape>& IconShapes() {
  static const std::vector<IconShape> shapes = {
      // The box: a dark teal body with a USB plug on its left side.
      {.color = qRgb(0x1F, 0x5F, 0x6B), .rect = QRectF(5, 3, 24, 26), .cornerRadius = 4},
      {.color = qRgb(0x9A, 0xA5, 0xAD), .rect = QRectF(1, 12, 5, 8)},
      // A down arrow into a flash chip: new firmware going in.
      {.color = qRgb(0xF2, 0xB1, 0x34), .rect = QRectF(15, 6, 4, 8)},
      {.color = qRgb(0xF2, 0xB1, 0x34),
       .points = {QPointF(11, 13), QPointF(23, 13), QPointF(17, 19)}},
      {.color = qRgb(0xF4, 0xF4, 0xF0), .rect = QRectF(10, 21, 14, 5)},
  };
  return shapes;
}

// A grid position in pixels at scale, on the nearest pixel boundary.
double SnapToPixel(double grid, double scale) { return std::round(grid * scale); }

QRectF SnapToPixels(const QRectF& grid, double scale) {
  const double left = SnapToPixel(grid.left(), scale);
  const double top = SnapToPixel(grid.top(), scale);
  // At least one pixel wide and high, so that no part disappears at small sizes.
  const double right = std::max(SnapToPixel(grid.right(), scale), left + 1);
  const double bottom = std::max(SnapToPixel(grid.bottom(), scale), top + 1);
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void PaintShape(QPainter& painter, const IconShape& shape, double scale) {
  painter.setBrush(QColor(shape.color));
  if (shape.points.empty()) {
    const double radius = shape.cornerRadius * scale;
    painter.drawRoundedRect(SnapToPixels(shape.rect, scale), radius, radius);
    return;
  }
  QPolygonF polygon;
  for (const QPointF& point : shape.points) {
    polygon << QPointF(SnapToPixel(point.x(), scale), SnapToPixel(point.y(), scale));
  }
  // Below a pixel a unit the arrow is a few pixels tall, and shaded slopes would blur it: there
  // it is drawn in whole pixels, as a staircase.
  painter.setRenderHint(QPainter::Antialiasing, scale >= 1);
  painter.drawPolygon(polygon);
  painter.setRenderHint(QPainter::Antialiasing);
}

QString SvgNumber(double value) { return QString::number(value, 'g', 10); }

QString SvgElement(const IconShape& shape) {
  const QString fill = QColor(shape.color).name();
  if (shape.points.empty()) {
    QString element = QStringLiteral(R"(<rect x="%1" y="%2" width="%3" height="%4")")
                          .arg(SvgNumber(shape.rect.x()), SvgNumber(shape.rect.y()),
                               SvgNumber(shape.rect.width()), SvgNumber(shape.rect.height()));
    if (shape.cornerRadius > 0) {
      element += QStringLiteral(R"( rx="%1")").arg(SvgNumber(shape.cornerRadius));
    }
    return element + QStringLiteral(R"( fill="%1"/>)").arg(fill);
  }
  QStringList points;
  for (const QPointF& point : shape.points) {
    points << SvgNumber(point.x()) + QLatin1Char(',') + SvgNumber(point.y());
  }
  return QStringLiteral(R"(<polygon points="%1" fill="%2"/>)").arg(points.join(QLatin1Char(' ')), fill);
}

}  // namespace

QImage DrawAppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double scale = size / kGridSize;
  for (const IconShape& shape : IconShapes()) PaintShape(painter, shape, scale);
  return image;
}

QByteArray DrawAppIconSvg() {
  const QString grid = SvgNumber(kGridSize);
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                    "viewBox=\"0 0 %1 %1\">\n")
                    .arg(grid);
  for (const IconShape& shape : IconShapes()) svg += QStringLiteral("  ") + SvgElement(shape) + '\n';
  svg += QStringLiteral("</svg>\n");
  return svg.toUtf8();
}

QIcon LoadAppIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(16)));
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(32)));
  return icon;
}

}  // namespace brenvale
