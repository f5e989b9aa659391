#pragma once
// Whether the labels of a drawn pane's switches and check boxes can be read:
// each label's colour, and the colours actually drawn where it lies, set
// against the background around it (the colour most of its box shows).
#include <QColor>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>

namespace SettingsTest {

// The contrast of two colours as the accessibility guidelines reckon it, 1 to 21.
inline double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct ControlLabel
{
    QString text;
    QColor colour;
    QRect box; // where its text lies, in the window
    double colourContrast = 0; // the label's colour against the background
    double drawnContrast = 0;  // the most contrasting pixel drawn in its box
};

// Every shown switch and check box with a label under `root` (read while
// the view lives).
inline QList<ControlLabel> controlLabels(QQuickItem &root)
{
    QList<ControlLabel> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        const bool toggle = item->inherits("QQuickSwitch") || item->inherits("QQuickCheckBox");
        const QString text = item->property("text").toString();
        auto *label = item->property("contentItem").value<QQuickItem *>();
        if (toggle && !text.isEmpty() && label) {
            const double left = label->property("leftPadding").toDouble();
            const double wide = std::min(label->property("contentWidth").toDouble(), label->width() - left);
            found.append({text, label->property("color").value<QColor>(),
                          label->mapRectToScene(QRectF(left, 0, wide, label->height())).toAlignedRect()});
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    return found;
}

// Measures each label against the background its box shows most in `image`
// (the picture of the window the labels were read from).
inline void measure(QList<ControlLabel> &labels, const QImage &image)
{
    for (ControlLabel &label : labels) {
        const QRect pixels = label.box.intersected(image.rect());
        QHash<QRgb, int> counts;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                ++counts[image.pixel(x, y) | 0xff000000u];
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        label.colourContrast = contrast(label.colour, QColor(background));
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            label.drawnContrast = std::max(label.drawnContrast, contrast(QColor(it.key()), QColor(background)));
    }
}

} // namespace SettingsTest
