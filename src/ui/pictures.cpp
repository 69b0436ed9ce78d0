// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "ui/program_icon.h"

namespace vumbrel::ui {
namespace {

// The 18 x 18 square that every badge is drawn in; rowPicture shrinks it by half a pixel before
// drawing.
constexpr QRectF kBadge(3, 1, 18, 18);  // centred in 22 x 20, leaves a margin

// QPixmap starts with undefined contents, so it is filled with transparency first; the row's
// background then shows around the badge and mark.
QPixmap blank(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Round caps and joins soften the ends and corners of the tick and of the clock's hands.
QPen whitePen(qreal width) {
  return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// None leaves only the mark on the transparent picture, as the cross uses it.
enum class Badge { Circle, Rounded, None };

// A row picture: a filled badge in `edge` and `fill`, then `mark` over it.
template <typename Mark>
QPixmap rowPicture(Badge badge, QColor edge, QColor fill, Mark mark) {
  QPixmap p = blank(kRowPictureSize);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  // Pulling each side in by half a pixel puts the 1-pixel edge on pixel centres (3.5 to 20.5), so
  // antialiasing draws it sharp and fully inside kBadge.
  const QRectF area = kBadge.adjusted(0.5, 0.5, -0.5, -0.5);
  if (badge != Badge::None) {
    g.setPen(QPen(edge, 1));
    g.setBrush(fill);
    if (badge == Badge::Circle)
      g.drawEllipse(area);
    else
      g.drawRoundedRect(area, 3, 3);
  }
  // The mark comes after the badge so it lies on top; the painter still holds the badge's pen and
  // brush, so each mark sets its own before drawing.
  mark(g);
  // The painter is ended before the pixmap is returned, while g is still alive, so the returned
  // copy holds the finished drawing.
  g.end();
  return p;
}

// Shared by pause and tick, so those two badges match.
const QColor kBlueEdge(0x15, 0x65, 0xc0), kBlue(0x1e, 0x88, 0xe5);

QPixmap play() {
  return rowPicture(
      Badge::Circle, QColor(0x1e, 0x7d, 0x32), QColor(0x43, 0xa0, 0x47), [](QPainter& g) {
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::white);
        g.drawPolygon(QPolygonF({QPointF(9.5, 5.5), QPointF(16, 10), QPointF(9.5, 14.5)}));
      });
}

QPixmap pause() {
  return rowPicture(Badge::Circle, kBlueEdge, kBlue, [](QPainter& g) {
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    // Two bars 2.5 wide with a 2-pixel gap between them (11 to 13).
    g.drawRect(QRectF(8.5, 5.5, 2.5, 9));
    g.drawRect(QRectF(13, 5.5, 2.5, 9));
  });
}

QPixmap cross() {
  // With Badge::None the edge and fill colours are never read, so empty colours are passed.
  return rowPicture(Badge::None, {}, {}, [](QPainter& g) {
    g.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 3.2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(6, 4), QPointF(17, 16));
    g.drawLine(QPointF(17, 4), QPointF(6, 16));
  });
}

QPixmap tick() {
  return rowPicture(Badge::Rounded, kBlueEdge, kBlue, [](QPainter& g) {
    g.setPen(whitePen(2.4));
    g.setBrush(Qt::NoBrush);
    g.drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(10.5, 13.5), QPointF(16, 6.5)}));
  });
}

QPixmap clock() {
  return rowPicture(
      Badge::Rounded, QColor(0xe6, 0x8a, 0x00), QColor(0xff, 0xb3, 0x00), [](QPainter& g) {
        g.setPen(whitePen(1.6));
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QPointF(12, 10), 5.5, 5.5);
        g.setPen(whitePen(2));
        g.drawPolyline(QPolygonF({QPointF(12, 6.5), QPointF(12, 10), QPointF(14.5, 11.5)}));
      });
}

}  // namespace

// The position in this list is the row state that TaskView::setRowState shows: 0 play, 1 pause, 2
// cross, 3 tick, 4 clock.
std::vector<QPixmap> rowPictures() { return {play(), pause(), cross(), tick(), clock()}; }

QIcon programIcon() { return QIcon(programIconPicture(32)); }

QPixmap programIconPicture(int size) {
  QPixmap p = blank(QSize(size, size));
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  // Every coordinate below is on the 32 grid; for example, size 16 halves them all, so the 29-wide
  // frame becomes 14.5 pixels.
  g.scale(size / 32.0, size / 32.0);  // drawn on a 32 x 32 grid
  g.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 1));
  g.setBrush(QColor(0x19, 0x76, 0xd2));
  // The 1.5 offset puts the 1-pixel frame edge on pixel centres, from 1.5 to 30.5.
  g.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
  g.setPen(Qt::NoPen);
  g.setBrush(Qt::white);
  QPainterPath arrow;
  // The shaft runs from x 13 to 19 and from y 6 to 14, and the head widens to x 8 to 24 and meets
  // at (16, 22), just above the bar drawn at y 24.
  arrow.addPolygon(QPolygonF({QPointF(13, 6), QPointF(19, 6), QPointF(19, 14), QPointF(24, 14),
                              QPointF(16, 22), QPointF(8, 14), QPointF(13, 14)}));
  arrow.closeSubpath();
  g.drawPath(arrow);
  g.drawRect(QRectF(7, 24, 18, 2.5));
  g.end();
  return p;
}

}  // namespace vumbrel::ui
