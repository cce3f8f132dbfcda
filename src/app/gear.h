#pragma once
#include <QPixmap>
#include <QString>

namespace app {

// An eight-toothed gear with a hole, turned by `angle` degrees about the pixmap's centre.
QPixmap _render_gear_pixmap(double angle, int size = 26, const QString& colour = "#eaecef");

}  // namespace app
