/*
 * Derives the band's measures from the panel width, picks its font and decides whether it fits.
 * The free functions do the work and keep no state. The object for QML only turns plain numbers
 * into optionals and sizes, calls them and packs the results. The fit test uses the caption line
 * and font of the composed picture, not captionBandFont.
 */
#include "oru/Interface/ChatWindow/Pictures/CaptionBand.h"

#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"
#include "oru/Interface/Kit/KitTypography.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace {
std::optional<double> givenSize(double textSize)
{
    // Zero, negative, infinite and NaN sizes all become none, so the size then follows from the
    // panel width.
    return textSize > 0 && std::isfinite(textSize) ? std::optional<double>(textSize) : std::nullopt;
}
} // namespace

CaptionBandLook captionBandLook(double panelWidth, std::optional<double> textSize)
{
    // A negative width counts as 0, which keeps every measure below from going negative.
    const double w = std::max(0.0, panelWidth);
    CaptionBandLook look;
    look.margin = w / 40;
    look.insetH = w / 80;
    look.insetV = w / 120;
    // The minimum applies only to a derived size: a panel 360 wide gives 10, raised to 11, and one
    // 720 wide gives 20. A given size is used as it is.
    look.textSize = textSize ? *textSize : std::max(w / 36, kCaptionMinimumTextSize);
    look.maxWidth = std::max(0.0, w - 2 * look.margin);
    return look;
}

std::optional<QString> captionBrandFaceName()
{
    const QString name = kitFaceName(false, false, KitWeight::semibold);
    if (kitFaceAvailable(name))
        return name;
    return std::nullopt;
}

QFont captionBandFont(double textSize)
{
    QFont font;
    const std::optional<QString> brand = captionBrandFaceName();
    const auto face = brand ? KitFaces::shared().face(*brand) : std::nullopt;
    if (face) {
        font.setFamilies({face->family});
        font.setWeight(static_cast<QFont::Weight>(face->weight));
    } else {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setFamilies(system.families().isEmpty() ? QStringList{system.family()} : system.families());
        font.setWeight(QFont::DemiBold);
    }
    // Qt accepts only pixel sizes above zero, so a size that rounds to 0 becomes 1.
    font.setPixelSize(std::max(1, int(std::round(textSize))));
    return font;
}

bool captionBandFits(const QString &text, std::optional<double> textSize, const QSizeF &panel)
{
    const double w = panel.width();
    const CaptionBandLook look = captionBandLook(w, textSize);
    const QFont font = comparisonCaptionFont(captionBrandFaceName(), look.textSize);
    const CaptionLine line = comparisonCaptionLine(text, font, w);
    return panel.height() >= line.ascent + line.descent + 2 * look.insetV + look.margin;
}

CaptionBandsObject::CaptionBandsObject(QObject *parent) : QObject(parent) {}

QVariantMap CaptionBandsObject::look(double panelWidth, double textSize) const
{
    const CaptionBandLook look = captionBandLook(panelWidth, givenSize(textSize));
    return {{QStringLiteral("margin"), look.margin},   {QStringLiteral("insetH"), look.insetH},
            {QStringLiteral("insetV"), look.insetV},   {QStringLiteral("textSize"), look.textSize},
            {QStringLiteral("maxWidth"), look.maxWidth}, {QStringLiteral("font"), captionBandFont(look.textSize)}};
}

bool CaptionBandsObject::fits(const QString &text, double textSize, double panelWidth, double panelHeight) const
{
    return captionBandFits(text, givenSize(textSize), QSizeF(panelWidth, panelHeight));
}

QRectF CaptionBandsObject::fittedRect(double containerWidth, double containerHeight, double pixelWidth,
                                      double pixelHeight) const
{
    return fittedPictureRect(QSizeF(containerWidth, containerHeight), QSizeF(pixelWidth, pixelHeight));
}
