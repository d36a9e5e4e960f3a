// The icon drawn at fixed sizes and as SVG: straight edges crisp at every size, and the SVG image
// the same drawing as the PNG images.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "app/app_icon.h"

namespace brenvale {
namespace {

constexpr double kGridSize = 32.0;  // the drawing's grid, in the SVG's units

QPoint PixelAt(double gridX, double gridY, int size) {
  const double scale = size / kGridSize;
  return QPoint(static_cast<int>(gridX * scale), static_cast<int>(gridY * scale));
}

// A row through the flash chip and a column through the chip's left end cross only straight
// edges (the box's body and the chip), away from the round corners and the arrow's slopes. On
// them every pixel is background, body or chip: a pixel that mixes two of them is a blurred edge.
TEST(AppIconTest, StraightEdgesFallOnWholePixelsAtEverySize) {
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const QImage image = DrawAppIconImage(size);
    ASSERT_EQ(image.size(), QSize(size, size));
    const std::set<QRgb> allowed = {0, image.pixel(PixelAt(27, 16, size)),
                                    image.pixel(PixelAt(17, 23.5, size))};
    ASSERT_EQ(allowed.size(), 3u) << "the body and the chip have colours of their own";
    const int row = PixelAt(0, 23.5, size).y();
    const int column = PixelAt(10.5, 0, size).x();
    for (int i = 0; i < size; ++i) {
      EXPECT_TRUE(allowed.contains(image.pixel(i, row))) << "row " << row << ", column " << i;
      EXPECT_TRUE(allowed.contains(image.pixel(column, i))) << "row " << i << ", column " << column;
    }
  }
}

// Paints the SVG's shapes (the rect and polygon elements it is made of) onto an image, as an
// SVG renderer would, at size / 32 pixels a unit.
QImage PaintSvgShapes(const QByteArray& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.scale(size / kGridSize, size / kGridSize);
  QXmlStreamReader reader(svg);
  EXPECT_TRUE(reader.readNextStartElement() && reader.name() == u"svg");
  EXPECT_EQ(reader.attributes().value("viewBox"), u"0 0 32 32");
  while (reader.readNextStartElement()) {
    const QXmlStreamAttributes attributes = reader.attributes();
    const auto number = [&](const char* name) { return attributes.value(name).toDouble(); };
    QPainterPath shape;
    if (reader.name() == u"rect") {
      const QRectF rect(number("x"), number("y"), number("width"), number("height"));
      shape.addRoundedRect(rect, number("rx"), number("rx"));
    } else if (reader.name() == u"polygon") {
      QPolygonF polygon;
      for (const QStringView point : attributes.value("points").split(u' ')) {
        const QList<QStringView> xy = point.split(u',');
        if (xy.size() == 2) polygon << QPointF(xy[0].toDouble(), xy[1].toDouble());
      }
      EXPECT_GE(polygon.size(), 3);
      shape.addPolygon(polygon);
    } else {
      ADD_FAILURE() << "unexpected element " << reader.name().toString().toStdString();
    }
    painter.fillPath(shape, QColor::fromString(attributes.value("fill")));
    reader.skipCurrentElement();
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return image;
}

// At 256 pixels every grid position is a whole pixel, so the image drawn for the theme and the SVG
// painted as it reads agree pixel for pixel, but for the shading of the round corners, which Qt
// flattens into lines differently at another scale (a few levels of 255). A shape out of place or
// in another colour differs by far more, over whole rows of pixels.
TEST(AppIconTest, ScalableImageIsTheSameDrawing) {
  constexpr int kSize = 256;
  constexpr int kShadingTolerance = 16;
  const QImage fromSvg = PaintSvgShapes(DrawAppIconSvg(), kSize);
  const QImage drawn = DrawAppIconImage(kSize);
  int differing = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const QRgb a = fromSvg.pixel(x, y);
      const QRgb b = drawn.pixel(x, y);
      const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      if (difference > kShadingTolerance) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace brenvale
