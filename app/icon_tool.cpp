// brenvale-icon: writes the tool's icon images as PNG files for the desktop entry.
// Usage: brenvale-icon <size> <file> [<size> <file>...]
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app_icon.h"

using namespace brenvale;

int main(int argc, char** argv) {
  // Drawing needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "Usage: brenvale-icon <size> <file> [<size> <file>...]\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || !DrawAppIconImage(size).save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
      std::fprintf(stderr, "brenvale-icon: cannot write %s\n", argv[i + 1]);
      return 1;
    }
  }
  return 0;
}
