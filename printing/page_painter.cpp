/*
 * Draws one recorded printer page with Qt in a fixed order: the dots as a single 1-bit layer, then
 * bit-image bands, then rules as filled rectangles, then characters on top. Every position goes
 * through PageGeometry's X and Y and its scale factors, so the painter works in device pixels.
 * Fonts are looked up per cell size, so each size is chosen once per page.
 */
#include "printing/page_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace tarvel::printer {

QImage RasterizeDots(const CPrinterPage& page, const PageGeometry& geometry) {
  const auto& dots = page.Dots();
  if (dots.empty()) return {};
  const int w = geometry.dotWidth;
  const int h = geometry.dotHeight;
  // The dot's stamp: the pixels whose centres lie inside the ellipse of its box.
  std::vector<std::pair<int, int>> stamp;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const double dx = (i + 0.5 - w / 2.0) / (w / 2.0);
      const double dy = (j + 0.5 - h / 2.0) / (h / 2.0);
      if (dx * dx + dy * dy <= 1.0) stamp.emplace_back(i, j);
    }
  }
  // The layer runs from the origin to the farthest dot's box edge; pixels left of or above the
  // origin are dropped by the bounds test below.
  int width = 0;
  int height = 0;
  for (const PrinterDot& dot : dots) {
    width = std::max(width, static_cast<int>(std::floor(geometry.X(dot.x))) + w);
    height = std::max(height, static_cast<int>(std::floor(geometry.Y(dot.y))) + h);
  }
  if (width <= 0 || height <= 0) return {};
  QImage layer(width, height, QImage::Format_MonoLSB);
  if (layer.isNull()) return {};
  layer.setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
  layer.fill(0);
  for (const PrinterDot& dot : dots) {
    const int left = static_cast<int>(std::floor(geometry.X(dot.x)));
    const int top = static_cast<int>(std::floor(geometry.Y(dot.y)));
    for (auto [i, j] : stamp) {
      const int px = left + i;
      const int py = top + j;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      // Format_MonoLSB holds pixel px as bit px & 7 of byte px >> 3, so px 10 sets bit 2 of byte
      // 1; index 1 is the opaque black entry.
      layer.scanLine(py)[px >> 3] |= static_cast<uchar>(1u << (px & 7));
    }
  }
  return layer;
}

namespace {

struct FontKey {
  int pixelHeight;
  bool bold;
  bool italic;
  bool operator<(const FontKey& o) const {
    return std::tie(pixelHeight, bold, italic) < std::tie(o.pixelHeight, o.bold, o.italic);
  }
};

struct ChosenFont {
  QFont font;
  double ascent = 0;
  double advance = 1;  // the font's own advance per character
};

// The host font for a cell height: monospaced, no particular face, sized so that its line
// (ascent and descent) fills the cell.
ChosenFont ChooseFont(const FontKey& key, QPaintDevice* device) {
  QFont font;
  font.setFamily(QStringLiteral("Monospace"));
  font.setStyleHint(QFont::TypeWriter, QFont::PreferQuality);
  font.setFixedPitch(true);
  font.setBold(key.bold);
  font.setItalic(key.italic);
  font.setPixelSize(std::max(1, key.pixelHeight));
  // Measured once at the cell height, then resized by cell height over measured line height: a
  // 20-pixel cell whose font measures 24 becomes 17 pixels.
  QFontMetricsF first(font, device);
  if (first.height() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(key.pixelHeight * key.pixelHeight / first.height()))));
  }
  QFontMetricsF metrics(font, device);
  ChosenFont chosen;
  chosen.font = font;
  chosen.ascent = metrics.ascent();
  // The width of M stands for every character of the fixed-pitch face; the floor keeps the later
  // division finite.
  chosen.advance = std::max(0.01, metrics.horizontalAdvance(QLatin1Char('M')));
  return chosen;
}

}  // namespace

void PaintPrinterPage(QPainter& painter, const CPrinterPage& page, const PageGeometry& geometry) {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QImage dots = RasterizeDots(page, geometry);
  if (!dots.isNull()) painter.drawImage(QPointF(0, 0), dots);

  for (const PrinterImageBand& band : page.Bands()) {
    if (band.columns <= 0 || band.rows <= 0) continue;
    QImage picture(band.columns, band.rows * 8, QImage::Format_MonoLSB);
    if (picture.isNull()) continue;
    picture.setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
    picture.fill(0);
    for (int row = 0; row < band.rows; ++row) {
      for (int column = 0; column < band.columns; ++column) {
        // Each byte is one column of 8 vertical pixels with the most significant bit at the top,
        // so the picture is 8 pixels tall per byte row.
        const uint8_t bits = band.bits[static_cast<size_t>(row * band.columns + column)];
        for (int bit = 0; bit < 8; ++bit) {
          if (bits & (0x80 >> bit)) picture.scanLine(row * 8 + bit)[column >> 3] |= static_cast<uchar>(1u << (column & 7));
        }
      }
    }
    const QRectF target(geometry.X(band.x), geometry.Y(band.y), band.columns * band.columnStep * geometry.horizontalScale,
                        band.rows * 48 * geometry.verticalScale);
    painter.drawImage(target, picture);
  }

  painter.setPen(Qt::NoPen);
  for (const PrinterLine& line : page.Lines()) {
    painter.fillRect(QRectF(geometry.X(line.x), geometry.Y(line.y), line.length * geometry.horizontalScale,
                            std::max(1.0, 3 * geometry.verticalScale)),
                     Qt::black);
  }

  // Cached per pixel height, bold and italic, for this page only.
  std::map<FontKey, ChosenFont> fonts;
  painter.setPen(Qt::black);
  for (const PrinterText& text : page.Texts()) {
    const FontKey key{static_cast<int>(std::lround(text.height * geometry.verticalScale)), text.bold, text.italic};
    auto found = fonts.find(key);
    if (found == fonts.end()) found = fonts.emplace(key, ChooseFont(key, painter.device())).first;
    const ChosenFont& font = found->second;
    painter.setFont(font.font);
    painter.save();
    painter.translate(geometry.X(text.x), geometry.Y(text.y));
    // Stretches the font's advance to the printer's advance in device pixels: a 12-dot advance at
    // scale 6 is 72 pixels, twice a 36-pixel font advance.
    painter.scale(text.advance * geometry.horizontalScale / font.advance, 1.0);
    const char32_t character = text.character;
    painter.drawText(QPointF(0, font.ascent), QString::fromUcs4(&character, 1));
    painter.restore();
  }
  painter.restore();
}

}  // namespace tarvel::printer
