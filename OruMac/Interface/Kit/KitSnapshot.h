#pragma once
// Renders a QML component to an image without a screen (for the offscreen
// render tests every view has, and for the kit gallery). Use it with
// QT_QPA_PLATFORM=offscreen; it selects the software scene graph before the
// first window is made.
#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantMap>

struct KitSnapshotResult
{
    QImage image;
    QString errors; // QML errors and warnings, empty when clean
    bool ok() const { return !image.isNull() && errors.isEmpty(); }
};

// Loads `url` with `initialProperties` into a fresh engine (kit registered),
// sizes the window to the root item's width/height (or implicit size, or
// `fallbackSize`), renders until two frames agree and returns the picture.
KitSnapshotResult kitRenderQml(const QUrl &url, const QVariantMap &initialProperties = {},
                               const QSize &fallbackSize = QSize(640, 480));

// Whether an image shows something: at least `minColors` different colours.
bool kitImageLooksDrawn(const QImage &image, int minColors = 8);
