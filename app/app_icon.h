// Icon 128, the tool's icon, drawn in code so that every build has the same pixels. One table of
// shapes gives both the images at fixed sizes and the scalable (SVG) image.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

namespace brenvale {

// One image of the icon at size x size pixels, for any size. Straight edges are moved to whole
// pixels, so that no size shows a half-covered, blurred row or column.
QImage DrawAppIconImage(int size);
// The same drawing as an SVG document, on the drawing's 32-unit grid.
QByteArray DrawAppIconSvg();
// The window's icon: the 16 and the 32 pixel image.
QIcon LoadAppIcon();

}  // namespace brenvale
