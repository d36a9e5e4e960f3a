// Icon 128, the tool's icon, drawn in code so that every build has the same pixels.
#pragma once

#include <QIcon>
#include <QImage>

namespace brenvale {

// One image of the icon at size x size pixels (the icon has a 16 and a 32 pixel image).
QImage DrawAppIconImage(int size);
// Both images in one icon.
QIcon LoadAppIcon();

}  // namespace brenvale
