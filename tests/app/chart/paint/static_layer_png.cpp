// Writes the static layer of an 800 × 400 chart with a 10 s window to a PNG, offscreen, for the Python
// check next to it.
//
// usage: static_layer_png OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "app/chart/paint/chart_static_layer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: static_layer_png OUT.png\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  using namespace corvantis::chart::paint;
  ChartStaticLayer layer;
  const QPixmap& pixmap = layer.pixmap(ChartStaticPainter(10, "position"), QSize(800, 400), 1.0);
  // Composited over black so that the file holds plain RGB.
  QImage image(800, 400, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter(&image).drawPixmap(0, 0, pixmap);
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
