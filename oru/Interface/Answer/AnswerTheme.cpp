/*
 * Builds the two answer themes and turns their styles into fonts and CSS. A theme holds partial
 * styles; resolve() lays them one after another over the base text, giving an AnswerResolvedFont.
 * From that, face() picks a brand or system face, which toFont() turns into a QFont and cssOver()
 * into the declarations of a rich-text run. Both round the scaled size the same way, so the two
 * agree. Colours stay names until cssOver() is given a function that resolves them.
 */
#include "oru/Interface/Answer/AnswerTheme.h"

#include <QFontDatabase>

namespace {

// Sets all four face fields, false ones included, so the result overrides the enclosing style. A
// caller that wants one inherited has to reset it afterwards.
AnswerTextStyle brandFace(bool italic, bool monospaced, KitWeight weight)
{
    AnswerTextStyle s;
    s.brand = true;
    s.monospaced = monospaced;
    s.italic = italic;
    s.weight = weight;
    return s;
}

AnswerBlockStyle block(double top, double bottom, AnswerTextStyle text = {})
{
    AnswerBlockStyle b;
    b.marginTop = top;
    b.marginBottom = bottom;
    b.text = std::move(text);
    return b;
}

QString cssColor(const QColor &c)
{
    // An opaque colour becomes #rrggbb. The short form would lose the alpha, so the others are
    // written out: black at alpha 128 gives rgba(0,0,0,0.502).
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

} // namespace

// Fields that are not set leave the font as it is, so the order of calls decides which style wins.
// Strikethrough can only be switched on, never off, by a later style.
void applyAnswerTextStyle(AnswerResolvedFont &font, const AnswerTextStyle &style)
{
    if (style.brand)
        font.brand = *style.brand;
    if (style.monospaced)
        font.monospaced = *style.monospaced;
    if (style.italic)
        font.italic = *style.italic;
    if (style.weight) {
        // Relies on KitWeight values rising with heaviness: semibold strong text inside a bold
        // heading stays bold, while in regular text it becomes semibold.
        if (style.atLeastWeight)
            font.weight = std::max(font.weight, *style.weight);
        else
            font.weight = *style.weight;
    }
    if (style.size)
        font.size = *style.size;
    // Comes after the absolute size and multiplies what is in effect, so nested factors compound:
    // base 18 in a 1.55 heading is 27.9, and inline code at 0.9 inside it is 25.11.
    if (style.sizeEm)
        font.size *= *style.sizeEm;
    if (style.foreground)
        font.foreground = style.foreground;
    if (style.background)
        font.background = style.background;
    if (style.strikethrough)
        font.strikethrough = true;
}

AnswerResolvedFont::Face AnswerResolvedFont::face() const
{
    Face f;
    if (brand) {
        const QString name = kitFaceName(italic, monospaced, weight);
        // The brand face needs both checks to succeed; otherwise control falls through to the
        // system font below.
        if (kitFaceAvailable(name)) {
            if (const auto found = KitFaces::shared().face(name)) {
                f.families = {found->family};
                f.weight = found->weight;
                // Italic is still requested when the face found is an upright one.
                f.italic = found->italic || italic;
                f.fixedPitch = monospaced;
                f.brandFace = true;
                return f;
            }
        }
    }
    const QFont system = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    // The font may report no family list, in which case its single family name stands in.
    f.families = system.families().isEmpty() ? QStringList{system.family()} : system.families();
    f.weight = kitNumericWeight(weight);
    f.italic = italic;
    f.fixedPitch = monospaced;
    return f;
}

QFont AnswerResolvedFont::toFont(double textScale) const
{
    const Face f = face();
    QFont font;
    font.setFamilies(f.families);
    font.setWeight(static_cast<QFont::Weight>(f.weight));
    font.setItalic(f.italic);
    if (f.fixedPitch) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    font.setStrikeOut(strikethrough);
    // QFont accepts only pixel sizes above zero, so tiny scaled sizes are held at 1.
    font.setPixelSize(qMax(1, qRound(size * textScale)));
    return font;
}

namespace {

// The family, weight, style and size of face `f` at `size` points.
QString fontCss(const AnswerResolvedFont::Face &f, double size, double textScale)
{
    QStringList families;
    for (const QString &family : f.families) {
        QString quoted = family;
        // Quotes and semicolons are dropped because they could end the quoted name or the
        // declaration early.
        quoted.remove(QLatin1Char('\'')).remove(QLatin1Char('"')).remove(QLatin1Char(';'));
        families << QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    QString out = QStringLiteral("font-family:%1;font-weight:%2;font-style:%3;font-size:%4px;")
                      .arg(families.join(QLatin1Char(',')))
                      .arg(f.weight)
                      .arg(f.italic ? QStringLiteral("italic") : QStringLiteral("normal"))
                      .arg(qMax(1, qRound(size * textScale)));
    return out;
}

} // namespace

QString AnswerResolvedFont::cssOver(const AnswerResolvedFont *around, double textScale,
                                    const std::function<QColor(const QString &)> &color) const
{
    const Face f = face();
    QString out;
    // A run drawn in the face and size of the text around it leaves them
    // out: the text's own font gives them, and every declaration a run
    // carries is parsed again each time the text is read as HTML.
    const bool sameFace = [&] {
        if (!around)
            return false;
        const Face a = around->face();
        return a.families == f.families && a.weight == f.weight && a.italic == f.italic
               && a.fixedPitch == f.fixedPitch
               && qMax(1, qRound(around->size * textScale)) == qMax(1, qRound(size * textScale));
    }();
    if (!sameFace)
        out = fontCss(f, size, textScale);
    // Colours are written even when the surrounding text has the same ones; only the face and size
    // are left out. Without a resolver function no colour is written.
    if (foreground && color)
        out += QStringLiteral("color:%1;").arg(cssColor(color(*foreground)));
    if (background && color)
        out += QStringLiteral("background-color:%1;").arg(cssColor(color(*background)));
    if (strikethrough)
        out += QStringLiteral("text-decoration:line-through;");
    return out;
}

AnswerResolvedFont AnswerTheme::resolve(std::initializer_list<const AnswerTextStyle *> chain) const
{
    AnswerResolvedFont font;
    // Gives relative sizes something to multiply even if the base style sets no size. Null entries
    // in the chain are skipped, so callers can pass optional styles directly.
    font.size = size;
    applyAnswerTextStyle(font, base);
    for (const AnswerTextStyle *style : chain) {
        if (style)
            applyAnswerTextStyle(font, *style);
    }
    return font;
}

std::optional<QString> AnswerTheme::tableRowFill(int row) const
{
    if (row <= 0 || row % 2 != 0)
        return std::nullopt;
    return tableStripe;
}

AnswerTheme answerTheme(double s)
{
    AnswerTheme t;
    t.variant = AnswerTheme::Variant::brand;
    t.size = s;

    t.base = brandFace(false, false, KitWeight::regular);
    t.base.size = s;
    t.base.foreground = QStringLiteral("ink");

    t.link.foreground = QStringLiteral("accent");

    // This also sets monospaced to false, so inline code has to come after strong in a chain to
    // keep its fixed pitch.
    t.strong = brandFace(false, false, KitWeight::semibold);
    t.strong.italic.reset(); // upright face, but an emphasis around it stays italic
    t.strong.atLeastWeight = true;

    // The weight stays unset, so emphasis inside strong text keeps the strong weight.
    t.emphasis.brand = true;
    t.emphasis.monospaced = false;
    t.emphasis.italic = true;

    t.inlineCode = brandFace(false, true, KitWeight::regular);
    t.inlineCode.weight.reset(); // strong code keeps the strong weight
    t.inlineCode.sizeEm = 0.9;
    t.inlineCode.foreground = QStringLiteral("accent");
    t.inlineCode.background = QStringLiteral("tag");

    t.strikethrough.strikethrough = true;

    AnswerTextStyle h1 = brandFace(false, false, KitWeight::bold);
    h1.sizeEm = 1.55;
    AnswerTextStyle h2 = brandFace(false, false, KitWeight::bold);
    h2.sizeEm = 1.32;
    AnswerTextStyle h3 = brandFace(false, false, KitWeight::semibold);
    h3.sizeEm = 1.14;
    // Heading margins are fixed points, while the text sizes are multiples of the base size.
    t.headings[0] = block(18, 7, h1);
    t.headings[1] = block(16, 6, h2);
    t.headings[2] = block(14, 6, h3);
    // Headings 4 to 6 keep the plain drawing: semibold at falling sizes.
    const double plainSizes[3] = {1.0, 0.92, 0.85};
    for (int i = 3; i < 6; ++i) {
        AnswerTextStyle h;
        h.weight = KitWeight::semibold;
        h.atLeastWeight = true;
        h.sizeEm = plainSizes[i - 3];
        t.headings[size_t(i)] = block(12, 4, h);
    }

    // Plain drawing of the remaining blocks.
    t.paragraph = block(0, 0.7 * s);
    t.blockquote = block(0, 0.7 * s);
    t.blockquote.text.foreground = QStringLiteral("inkMuted");
    t.codeBlock = block(8, 8);
    t.image = block(0, 0.7 * s);
    t.list = block(0, 0.7 * s);
    t.listItem = block(0, 0);
    // Resolved by blockTop(): with a base size of 18 an item gets 0 + 0.5 x 18 = 9 points above
    // it.
    t.listItem.marginTopEm = 0.5;
    t.table = block(10, 10);
    t.tableCell = block(0, 0);
    t.tableCell.text.sizeEm = 0.95;
    t.tableCell.lineSpacingEm = 0.25;
    // Only a text style, applied on top of tableCell's, so header cells keep the 0.95 size factor.
    t.tableHeaderCell = brandFace(false, false, KitWeight::semibold);
    t.thematicBreak = block(12, 12);
    t.listIndent = 1.6 * s;
    return t;
}

AnswerTheme systemAnswerTheme(double s)
{
    // Starts from the brand theme and replaces only what differs. Margins of other blocks, inline
    // code and table header cells carry over, and headings 4 to 6 name no family, so they follow
    // the new base.
    AnswerTheme t = answerTheme(s);
    t.variant = AnswerTheme::Variant::system;

    t.base = AnswerTextStyle();
    // Has to be said outright, because a resolved font starts out as brand.
    t.base.brand = false;
    t.base.monospaced = false;
    t.base.italic = false;
    t.base.weight = KitWeight::regular;
    t.base.size = s;
    t.base.foreground = QStringLiteral("kitLabel");

    t.link = AnswerTextStyle();
    t.link.foreground = QStringLiteral("kitLink");

    // Cleared first to drop the brand family, so strong text takes the face around it.
    t.strong = AnswerTextStyle();
    t.strong.weight = KitWeight::semibold;
    t.strong.atLeastWeight = true;
    t.emphasis = AnswerTextStyle();
    t.emphasis.italic = true;

    auto heading = [](KitWeight weight, double em) {
        AnswerTextStyle h;
        h.weight = weight;
        h.sizeEm = em;
        return h;
    };
    t.headings[0] = block(18, 7, heading(KitWeight::bold, 1.4));
    t.headings[1] = block(16, 6, heading(KitWeight::bold, 1.25));
    t.headings[2] = block(14, 6, heading(KitWeight::semibold, 1.1));
    return t;
}

AnswerTheme answerThemeFor(bool systemFace, double bodySize)
{
    // The system variant is set smaller for the same body size: 18 gives 16.5, and every size and
    // margin derived from the base shrinks with it.
    return systemFace ? systemAnswerTheme(bodySize * 16.5 / 18.0) : answerTheme(bodySize);
}
