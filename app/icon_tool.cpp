// brenvale-icon: writes the tool's icon for the desktop's icon theme: PNG images at the sizes
// asked for, and the scalable image as SVG.
// Usage: brenvale-icon <size>|scalable <file> [<size>|scalable <file>...]
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_icon.h"

using namespace brenvale;

namespace {

bool WriteScalable(const QString& file) {
  QFile out(file);
  const QByteArray svg = DrawAppIconSvg();
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(svg) == svg.size() &&
         out.flush();
}

bool WriteImage(const char* size, const QString& file) {
  if (std::strcmp(size, "scalable") == 0) return WriteScalable(file);
  const int pixels = std::atoi(size);
  return pixels > 0 && DrawAppIconImage(pixels).save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "Usage: brenvale-icon <size>|scalable <file> [<size>|scalable <file>...]\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!WriteImage(argv[i], QString::fromLocal8Bit(argv[i + 1]))) {
      std::fprintf(stderr, "brenvale-icon: cannot write %s\n", argv[i + 1]);
      return 1;
    }
  }
  return 0;
}
