/*
 * Composes the pictures of a comparison into one PNG. drawComparisonImage reads each picture's
 * size, lays out the panels, paints picture and caption band panel by panel onto a white canvas
 * and encodes the result; renderComparisonImage runs that on a worker. Sizes, panels, pictures and
 * captions are matched by index, so an unreadable picture keeps its entry in each list. Failures
 * come back as none, never as a partial picture.
 */
#include "oru/Interface/ChatWindow/Pictures/ComparisonImage.h"

#include "oru/Chat/PictureUtilities.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Platform/Log.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Halves round away from zero, as every measure of the layout does.
int roundedPixels(double value)
{
    return int(std::round(value));
}

QList<int> panelHeights(const QList<std::optional<QSizeF>> &sizes, int width)
{
    QList<int> heights;
    heights.reserve(sizes.size());
    for (const auto &size : sizes) {
        // A 100 x 4000 picture has aspect 40, cut to 16: at width 1600 its panel is 25,600 high
        // instead of 64,000. The division relies on comparisonPictureSize having refused sizes
        // that are not positive.
        const double aspect = size ? std::min(size->height() / size->width(), ComparisonLimits::kMaxAspect)
                                   : ComparisonLimits::kUnreadableAspect;
        // Very flat pictures would round to no height at all: 4000 x 1 at width 1600 gives 0.4, so
        // the panel gets 1 pixel.
        heights.append(std::max(1, roundedPixels(width * aspect)));
    }
    return heights;
}

} // namespace

std::optional<QSizeF> comparisonPictureSize(const QByteArray &data)
{
    // The stored size, before the photo's orientation is applied.
    QBuffer buffer;
    // The reader is declared after the buffer and so destroyed before it; it must not outlive the
    // device it reads from.
    QImageReader reader;
    if (!openPictureReader(data, buffer, reader, false))
        return std::nullopt;
    const QSize stored = reader.size();
    if (stored.width() <= 0 || stored.height() <= 0)
        return std::nullopt;
    QSizeF size(stored);
    // Qt's Rotate90 bit is also part of the 270 degree turn and of both mirrored quarter turns, so
    // this one test covers every orientation that swaps the sides.
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

ComparisonLayout comparisonLayout(const QList<std::optional<QSizeF>> &sizes)
{
    double widest = 0;
    for (const auto &size : sizes) {
        if (size)
            widest = std::max(widest, size->width());
    }
    // With no readable size the widest stays 0 and the width becomes 1, which keeps the divisions
    // below valid.
    int width = std::clamp(roundedPixels(widest), 1, ComparisonLimits::kMaxWidth);

    QList<int> heights;
    int gap = 0;
    qint64 height = 0;
    // Heights and gap are computed afresh for each width, because rounding makes the pixel count
    // differ from the estimate. Two 1600 x 8000 pictures start with a gap of 20 and 1600 x 16,020
    // = 25,632,000 pixels. The square root of the excess gives width 1264, where two panels of
    // 6320 and a gap of 16 make 15,997,184, and the loop ends.
    for (;;) {
        heights = panelHeights(sizes, width);
        gap = roundedPixels(width / 80.0);
        // There is one gap fewer than panels; the lower bound of 0 keeps an empty list from giving
        // a negative height.
        height = qint64(gap) * std::max<qsizetype>(sizes.size() - 1, 0);
        for (int h : heights)
            height += h;
        const double pixels = double(width) * double(height);
        if (width <= 1 || pixels <= ComparisonLimits::kMaxPixels)
            break;
        const int shrunk = int(std::floor(std::sqrt(ComparisonLimits::kMaxPixels / pixels) * width));
        // Each pass narrows by at least one pixel, so the loop ends even when rounding leaves the
        // estimate at the same width. It stops at width 1 whatever the pixel count.
        width = std::max(1, std::min(width - 1, shrunk));
    }

    ComparisonLayout layout;
    layout.width = width;
    layout.height = int(std::min<qint64>(height, std::numeric_limits<int>::max()));
    int top = 0;
    for (int h : heights) {
        layout.panels.append(QRect(0, top, width, h));
        top += h + gap;
    }
    return layout;
}

const QColor &comparisonPlaceholderGrey()
{
    static const QColor grey = QColor::fromRgbF(229 / 255.0f, 231 / 255.0f, 235 / 255.0f, 1.0f);
    return grey;
}

CaptionBandMetrics captionBandMetrics(double panelWidth)
{
    CaptionBandMetrics m;
    m.margin = panelWidth / 40.0;
    m.insetH = panelWidth / 80.0;
    m.insetV = panelWidth / 120.0;
    // A panel 800 wide has margins of 20 and side insets of 10, which leaves 740 for the text.
    m.widthBudget = std::max(0.0, panelWidth - 2 * m.margin - 2 * m.insetH);
    return m;
}

CaptionLine captionLine(const QString &text, const QFont &font, double budget)
{
    const QFontMetricsF metrics(font);
    CaptionLine line;
    line.font = font;
    line.text = metrics.elidedText(text, Qt::ElideRight, budget);
    // An uncut line can be wider than the budget, so users of its width must limit it themselves,
    // as comparisonCaptionBandFrame does.
    if (line.text.isEmpty())
        line.text = text;
    line.width = metrics.horizontalAdvance(line.text);
    line.ascent = metrics.ascent();
    line.descent = metrics.descent();
    return line;
}

CaptionLine comparisonCaptionLine(const QString &text, const QFont &font, double panelWidth)
{
    return captionLine(text, font, captionBandMetrics(panelWidth).widthBudget);
}

std::optional<QRectF> comparisonCaptionBandFrame(const QRectF &panel, double canvasWidth, const CaptionLine &line)
{
    const CaptionBandMetrics m = captionBandMetrics(canvasWidth);
    const double textHeight = line.ascent + line.descent;
    if (panel.height() < textHeight + 2 * m.insetV + m.margin)
        return std::nullopt;
    // With the text capped at the budget, the band ends at least one margin before the right edge
    // of a panel W wide.
    return QRectF(panel.left() + m.margin, panel.top() + m.margin, std::min(line.width, m.widthBudget) + 2 * m.insetH,
                  textHeight + 2 * m.insetV);
}

QFont comparisonCaptionFont(const std::optional<QString> &faceName, double size)
{
    QFont font;
    if (faceName && !faceName->isEmpty()) {
        // A name whose face is not loaded falls through to the system font below.
        if (const auto face = KitFaces::shared().face(*faceName)) {
            font.setFamilies({face->family});
            font.setWeight(static_cast<QFont::Weight>(face->weight));
            font.setItalic(face->italic);
            font.setPixelSize(std::max(1, roundedPixels(size)));
            return font;
        }
    }
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (!system.family().isEmpty())
        font.setFamilies(system.families().isEmpty() ? QStringList{system.family()} : system.families());
    else
        font.setFamilies({QStringLiteral("Helvetica")});
    font.setWeight(QFont::Bold);
    font.setPixelSize(std::max(1, roundedPixels(size)));
    return font;
}

std::optional<QByteArray> comparisonPNGData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty()) {
        qCWarning(ORU_LOG_APP("pictures")) << "the comparison picture could not be encoded:" << writer.errorString()
                                           << "- nothing is saved or shared";
        return std::nullopt;
    }
    return png;
}

namespace {

// Draws one panel's picture stretched into its rectangle, or the grey when it
// cannot be read. The downscaled copy is freed before the next panel's.
bool drawPanelPicture(QPainter &painter, const QByteArray &data, const QRect &panel)
{
    // Asking for the panel's longer side avoids decoding a large photo at full size only to shrink
    // it while painting.
    const std::optional<QImage> picture = imageThumbnail(data, std::max(panel.width(), panel.height()));
    if (!picture) {
        painter.fillRect(panel, comparisonPlaceholderGrey());
        return false;
    }
    // The whole picture fills the whole panel. Its proportions change visibly only where the
    // height was capped, otherwise by no more than the rounding.
    painter.drawImage(QRectF(panel), *picture, QRectF(picture->rect()));
    return true;
}

void drawPanelCaption(QPainter &painter, const QRect &panel, double canvasWidth, const QString &bandText,
                      const QFont &font)
{
    const CaptionLine line = comparisonCaptionLine(bandText, font, canvasWidth);
    const std::optional<QRectF> band = comparisonCaptionBandFrame(QRectF(panel), canvasWidth, line);
    if (!band)
        return;
    const CaptionBandMetrics m = captionBandMetrics(canvasWidth);
    // The radius never exceeds half of either side, so the corner arcs of a small band cannot
    // overlap.
    const double radius = std::min(band->width() / 2, std::min(band->height() / 2, m.insetV));
    // Saving and restoring confines the clip, font and pen to this caption. A clip left in place
    // would hide the next panel's picture, which lies outside it.
    painter.save();
    painter.setClipRect(panel);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(*band, radius, radius);
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.62f));
    painter.setFont(line.font);
    painter.setPen(Qt::white);
    // drawText at a point takes the baseline, not the top of the text, hence the added ascent.
    painter.drawText(QPointF(band->left() + m.insetH, band->top() + m.insetV + line.ascent), line.text);
    painter.restore();
}

} // namespace

std::optional<QByteArray> drawComparisonImage(const QList<QByteArray> &pictures, const ComparisonCard &card,
                                              const std::optional<QString> &fontName, const CancelToken &token)
{
    QList<std::optional<QSizeF>> sizes;
    bool anyReadable = false;
    for (const QByteArray &data : pictures) {
        // An unreadable picture is appended as none rather than skipped, so panel i belongs to
        // picture i.
        sizes.append(comparisonPictureSize(data));
        anyReadable = anyReadable || sizes.back().has_value();
    }
    if (!anyReadable)
        return std::nullopt;

    const ComparisonLayout layout = comparisonLayout(sizes);
    // The layout can still be over the limit when its loop stopped at width 1, so this is checked
    // before memory is taken for the canvas.
    if (layout.width <= 0 || layout.height <= 0
        || double(layout.width) * double(layout.height) > ComparisonLimits::kMaxPixels)
        return std::nullopt;

    QImage canvas(layout.width, layout.height, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) {
        qCWarning(ORU_LOG_APP("pictures")) << "no canvas of" << layout.width << "x" << layout.height
                                           << "for the comparison - nothing is saved or shared";
        return std::nullopt;
    }
    // A new QImage holds uninitialised pixels. The white shows in the gaps and through transparent
    // parts of the pictures.
    canvas.fill(Qt::white);

    // All captions share one size taken from the canvas width: 1600 / 36 = 44.4 gives 44 pixels.
    const QFont font = comparisonCaptionFont(fontName, layout.width / 36.0);
    bool drewPicture = false;
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // image is encoded.
        QPainter painter(&canvas);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        for (qsizetype i = 0; i < layout.panels.size(); ++i) {
            if (token.isCancelled())
                return std::nullopt;
            const QRect &panel = layout.panels.at(i);
            // The drawing call stands left of ||. The other way round, the first success would
            // skip the drawing of all later panels.
            drewPicture = drawPanelPicture(painter, pictures.at(i), panel) || drewPicture;
            if (const std::optional<QString> band = card.bandText(int(i)))
                drawPanelCaption(painter, panel, layout.width, *band, font);
        }
    }
    // A size can be readable while the pixels are not, so a canvas of nothing but grey panels is
    // still possible here and is refused.
    if (!drewPicture)
        return std::nullopt;
    return comparisonPNGData(canvas);
}

QCoro::Task<std::optional<QByteArray>> renderComparisonImage(QList<QByteArray> pictures, ComparisonCard card,
                                                             std::optional<QString> fontName, CancelToken token)
{
    // The lambda owns its inputs, so the worker does not depend on objects the caller may drop
    // while it draws.
    auto draw = [pictures = std::move(pictures), card = std::move(card), fontName = std::move(fontName), token] {
        return drawComparisonImage(pictures, card, fontName, token);
    };
    co_return co_await onWorker(draw);
}
