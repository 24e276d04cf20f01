// screen_grab OUTPUT.png [--count RRGGBB | --count-highlight]: saves what the X display in $DISPLAY
// shows, the whole screen, as a PNG; with --count, also prints how many of its pixels have exactly the
// colour RRGGBB (hex); with --count-highlight, how many are near the palette's highlight colour, the
// colour of the filled part of a progress bar (drawn with shades of it).
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
  const bool highlight = argc == 3 && std::strcmp(argv[2], "--count-highlight") == 0;
  const bool counting = (argc == 4 && std::strcmp(argv[2], "--count") == 0) || highlight;
  bool colourRead = highlight;
  QRgb colour = counting && !highlight ? QString::fromLatin1(argv[3]).toUInt(&colourRead, 16) : 0;
  if ((argc != 2 && !counting) || (counting && !colourRead)) {
    std::fprintf(stderr, "usage: screen_grab OUTPUT.png [--count RRGGBB | --count-highlight]\n");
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
    // Within this much of the highlight in each channel: its lighter and darker shades in the bar, not
    // the pure blue of a label's text.
    constexpr int kNear = 48;
    if (highlight) colour = QGuiApplication::palette().color(QPalette::Highlight).rgb();
    const auto matches = [&](QRgb pixel) {
      if (!highlight) return (pixel & 0xffffff) == (colour & 0xffffff);
      return std::abs(qRed(pixel) - qRed(colour)) <= kNear &&
             std::abs(qGreen(pixel) - qGreen(colour)) <= kNear &&
             std::abs(qBlue(pixel) - qBlue(colour)) <= kNear;
    };
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    long long count = 0;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) count += matches(line[x]) ? 1 : 0;
    }
    std::printf("%lld\n", count);
  }
  return 0;
}
