#pragma once
// The one picture a comparison is saved or shared as: the answer's pictures
// stacked top to bottom at one common width, each with its numbered caption in
// a dark band at its top-left corner. The band's proportions (all fractions of
// the panel width) are the same here and on screen, so both use the caption
// line built here.
//
// Drawing runs on a worker thread with QPainter into a QImage; it needs no
// display and touches no shared state. It stops before the next panel once
// its token is cancelled.
#include "oru/Interface/ChatWindow/Pictures/ComparisonCard.h"
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace ComparisonLimits {
inline constexpr int kMaxWidth = 1600;
inline constexpr double kMaxPixels = 16'000'000.0;
inline constexpr double kMaxAspect = 16.0;        // taller pictures are squeezed
inline constexpr double kUnreadableAspect = 0.75; // the grey stand-in is 4:3
} // namespace ComparisonLimits

// The picture's pixel size with its orientation applied (width and height
// swapped for a rotated photo), or none when the data is not a readable
// picture with a positive size.
std::optional<QSizeF> comparisonPictureSize(const QByteArray &data);

struct ComparisonLayout
{
    int width = 0;      // W, the common panel width
    int height = 0;     // H, the whole canvas
    QList<QRect> panels; // one per picture, top-down, x = 0, width W
    bool operator==(const ComparisonLayout &) const = default;
};

// Lays the panels out for the pictures' sizes (none for an unreadable one):
// W is the widest picture (1 ... 1600), heights keep each aspect (at most 16
// times W; 4:3 for unreadable ones), gaps are W / 80, and the whole is shrunk
// until it holds at most 16,000,000 pixels.
ComparisonLayout comparisonLayout(const QList<std::optional<QSizeF>> &sizes);

// The grey that stands in for a picture that cannot be read (#E5E7EB).
const QColor &comparisonPlaceholderGrey();

// The band proportions for a panel W wide.
struct CaptionBandMetrics
{
    double margin = 0;     // W / 40 from the panel's top and left edges
    double insetH = 0;     // W / 80 left and right of the text
    double insetV = 0;     // W / 120 above and below the text; also the corner radius
    double widthBudget = 0; // the widest a caption may be: max(0, W - 2 margin - 2 insetH)
};
CaptionBandMetrics captionBandMetrics(double panelWidth);

// One caption, cut with "…" at its end to fit a width, with its measures.
struct CaptionLine
{
    QString text; // as drawn (possibly cut)
    QFont font;
    double width = 0;
    double ascent = 0;
    double descent = 0;
};
// The line for `text` cut to `budget` (uncut when cutting leaves nothing).
CaptionLine captionLine(const QString &text, const QFont &font, double budget);
// The line for a panel `panelWidth` wide (the budget of captionBandMetrics).
CaptionLine comparisonCaptionLine(const QString &text, const QFont &font, double panelWidth);

// Where the band of `line` lies on `panel` (top-down) for a canvas W wide, or
// none when the panel is too short for it.
std::optional<QRectF> comparisonCaptionBandFrame(const QRectF &panel, double canvasWidth, const CaptionLine &line);

// The caption font at `size` pixels: the brand face named `faceName` when it
// is given and loaded; otherwise the bold interface font (Helvetica bold when
// even that has no family).
QFont comparisonCaptionFont(const std::optional<QString> &faceName, double size);

// PNG data of the image, or none when it cannot be encoded.
std::optional<QByteArray> comparisonPNGData(const QImage &image);

// Draws the comparison on the calling thread; none when no picture could be
// read or drawn, the layout is empty or too large, or `token` was cancelled
// before a panel.
std::optional<QByteArray> drawComparisonImage(const QList<QByteArray> &pictures, const ComparisonCard &card,
                                              const std::optional<QString> &fontName, const CancelToken &token = {});

// Draws the comparison on a worker thread and hands the PNG back on the
// caller's thread. Cancelling `token` (the viewer does when it closes) ends
// the drawing before its next panel with none.
QCoro::Task<std::optional<QByteArray>> renderComparisonImage(QList<QByteArray> pictures, ComparisonCard card,
                                                             std::optional<QString> fontName, CancelToken token = {});
