/*
 * Draws the gear around the origin from polar points, then fills outline and hole as one path so
 * the hole stays transparent.
 */
#include "app/gear.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace app {

QPixmap _render_gear_pixmap(double angle, int size, const QString& colour) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(size / 2.0, size / 2.0);
  p.rotate(angle);
  const double r_outer = 0.34 * size, r_inner = 0.24 * size, r_hole = 0.11 * size;
  const int n_teeth = 8;
  // Eight teeth give a step of 45 degrees, and a tooth reaches 9 degrees to either side of its
  // base: for i = 1 it runs from 36 to 54.
  const double step = 360.0 / n_teeth, half = 9.0;
  QPainterPath outline;
  bool first = true;
  auto visit = [&](double deg, double r) {
    const double a = deg * std::numbers::pi / 180.0;
    QPointF pt(r * std::cos(a), r * std::sin(a));
    if (first) {
      outline.moveTo(pt);
      first = false;
    } else {
      outline.lineTo(pt);
    }
  };
  for (int i = 0; i < n_teeth; ++i) {
    const double base = i * step;
    visit(base - step / 2, r_inner);
    visit(base - half, r_inner);
    visit(base - half, r_outer);
    visit(base + half, r_outer);
    visit(base + half, r_inner);
  }
  outline.closeSubpath();
  QPainterPath path;
  // Under odd-even filling the ellipse inside the outline counts as outside, which cuts the hole.
  path.setFillRule(Qt::OddEvenFill);
  path.addPath(outline);
  path.addEllipse(QPointF(0, 0), r_hole, r_hole);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(colour));
  p.drawPath(path);
  p.end();
  return pm;
}

}  // namespace app
