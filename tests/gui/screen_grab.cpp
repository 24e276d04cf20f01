// screen_grab OUTPUT.png [--count RRGGBB]: saves what the X display in $DISPLAY shows, the whole screen,
// as a PNG; with --count, also prints how many of its pixels have exactly the colour RRGGBB (hex).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  const bool counting = argc == 4 && std::strcmp(argv[2], "--count") == 0;
  bool colourRead = false;
  const QRgb colour = counting ? QString::fromLatin1(argv[3]).toUInt(&colourRead, 16) : 0;
  if ((argc != 2 && !counting) || (counting && !colourRead)) {
    std::fprintf(stderr, "usage: screen_grab OUTPUT.png [--count RRGGBB]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "screen_grab: no screen\n");
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screen_grab: could not save %s\n", argv[1]);
    return 1;
  }
  if (counting) {
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    long long count = 0;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) count += (line[x] & 0xffffff) == colour ? 1 : 0;
    }
    std::printf("%lld\n", count);
  }
  return 0;
}
