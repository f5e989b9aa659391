#pragma once
// The menu-bar item's picture: the three-wave mark, with a dot in its top
// right corner while an errand runs or waits for the person. Desktop trays
// show no text beside the icon, so the short coloured mark that would stand
// there (a recording or speaking dot, a warning "!") is drawn into the icon's
// bottom-right corner instead.
#include "oru/App/StatusMenuModel.h"

#include <QColor>
#include <QImage>
#include <QString>

namespace StatusIcon {

// The picture's size in points.
inline constexpr qreal kPoints = 18.0;

// The wave mark at `pixels` square, waves stroked in `ink` (trays do not tint
// pictures, so the caller passes the desktop's text colour), with the errand
// dot when `dot`, and the status mark of `title` when it has one.
QImage image(int pixels, bool dot, const StatusMenuModel::Title &title = {}, const QColor &ink = Qt::black);
// The picture's description for assistive technology.
QString description(bool dot);

} // namespace StatusIcon
