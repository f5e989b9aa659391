#pragma once
// The dark band with one white line of caption that sits at the top-left
// corner of a comparison panel: over the tiles under an answer and over the
// picture in the viewer. Every measure is a fraction of the panel's width W,
// the same as in the composed comparison picture: W/40 from the panel's top
// and left edges, W/80 inside left and right, W/120 inside top and bottom and
// as the corner radius, and text of the given size or max(W/36, 11).
//
// The band is drawn only when the panel is tall enough for it (the fit test
// measures the caption line the composed picture would draw).
#include "oru/Interface/ChatWindow/Pictures/ComparisonImage.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

struct CaptionBandLook
{
    double margin = 0;
    double insetH = 0;
    double insetV = 0; // also the corner radius
    double textSize = 0;
    double maxWidth = 0; // the band never reaches closer than W/40 to the right edge
};

inline constexpr double kCaptionMinimumTextSize = 11.0;

// The look of a band on a panel `panelWidth` wide; `textSize` none derives
// the size from the width.
CaptionBandLook captionBandLook(double panelWidth, std::optional<double> textSize);

// The brand face's semibold name when that face is loaded, else none.
std::optional<QString> captionBrandFaceName();

// The font a band's text is shown in: the brand semibold face at exactly
// `textSize` (the person's text size does not scale it), else the semibold
// system font.
QFont captionBandFont(double textSize);

// Whether a band with `text` fits a panel of `panel` size.
bool captionBandFits(const QString &text, std::optional<double> textSize, const QSizeF &panel);

// For QML (singleton "CaptionBands").
class CaptionBandsObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CaptionBands)
    QML_SINGLETON
    Q_PROPERTY(QColor placeholderGrey READ placeholderGrey CONSTANT)
public:
    explicit CaptionBandsObject(QObject *parent = nullptr);

    QColor placeholderGrey() const { return comparisonPlaceholderGrey(); }

    // {margin, insetH, insetV, textSize, maxWidth, font}; textSize <= 0 means none.
    Q_INVOKABLE QVariantMap look(double panelWidth, double textSize) const;
    Q_INVOKABLE bool fits(const QString &text, double textSize, double panelWidth, double panelHeight) const;
    // The area an aspect-fitted picture of pixelWidth x pixelHeight covers in a container.
    Q_INVOKABLE QRectF fittedRect(double containerWidth, double containerHeight, double pixelWidth,
                                  double pixelHeight) const;
};
