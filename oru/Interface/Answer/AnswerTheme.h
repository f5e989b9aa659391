#pragma once
// The answer theme: the text and block styles an answer is drawn with.
//
//  - answerTheme(s): the brand variant, in the brand faces at s points.
//  - systemAnswerTheme(s): the system variant (system font, kitLabel, kitLink,
//    its own heading sizes); inline code and table header cells keep the
//    brand faces.
//
// Colours are named by palette role or kit colour ("ink", "accent",
// "kitLabel", ...) and resolved when drawn, so a theme is a pure function of
// its size. A text style only sets what it names; the rest is inherited from
// the enclosing style (base text, then block, then inline).
#include "oru/Interface/Kit/KitTypography.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <array>
#include <functional>
#include <optional>

struct AnswerTextStyle
{
    std::optional<bool> brand;      // brand family (true) or the system font (false)
    std::optional<bool> monospaced;
    std::optional<bool> italic;
    std::optional<KitWeight> weight;
    bool atLeastWeight = false;     // the weight is a minimum (strong inside a bold heading stays bold)
    std::optional<double> size;     // points
    std::optional<double> sizeEm;   // multiple of the size in effect
    std::optional<QString> foreground;
    std::optional<QString> background;
    bool strikethrough = false;
    bool operator==(const AnswerTextStyle &) const = default;
};

struct AnswerBlockStyle
{
    double marginTop = 0;           // points
    double marginBottom = 0;
    double marginTopEm = 0;         // added as a multiple of the base size (list items)
    AnswerTextStyle text;
    double lineSpacingEm = 0;       // extra space between lines, multiple of the block's text size
    bool operator==(const AnswerBlockStyle &) const = default;
};

// A font after every style of a chain is applied.
struct AnswerResolvedFont
{
    bool brand = true;
    bool monospaced = false;
    bool italic = false;
    KitWeight weight = KitWeight::regular;
    double size = 18;
    std::optional<QString> foreground;
    std::optional<QString> background;
    bool strikethrough = false;
    bool operator==(const AnswerResolvedFont &) const = default;

    // The face actually used: the brand face when it is installed, otherwise
    // the system font (monospaced design for a monospaced face).
    struct Face
    {
        QStringList families;
        int weight = 400;
        bool italic = false;
        bool fixedPitch = false;
        bool brandFace = false;
    };
    Face face() const;
    QFont toFont(double textScale = 1.0) const;
    // CSS for a rich-text run (family, weight, style, size in px, colours)
    // inside text drawn in `around` (its font): family, weight, style and
    // size only when the run's differ from the text's, or `around` is null.
    QString cssOver(const AnswerResolvedFont *around, double textScale,
                    const std::function<QColor(const QString &)> &color) const;
};

struct AnswerTheme
{
    enum class Variant { brand, system };
    Variant variant = Variant::brand;
    double size = 18;

    // Text styles
    AnswerTextStyle base;
    AnswerTextStyle link;
    AnswerTextStyle strong;
    AnswerTextStyle emphasis;
    AnswerTextStyle inlineCode;
    AnswerTextStyle strikethrough;

    // Block styles
    std::array<AnswerBlockStyle, 6> headings;
    AnswerBlockStyle paragraph;
    AnswerBlockStyle blockquote;
    AnswerBlockStyle codeBlock;
    AnswerBlockStyle image;
    AnswerBlockStyle list;
    AnswerBlockStyle listItem;
    AnswerBlockStyle table;
    AnswerBlockStyle tableCell;
    AnswerTextStyle tableHeaderCell; // added to tableCell's text in row 0
    AnswerBlockStyle thematicBreak;

    // Decorations
    double quotePadding = 14;       // leading padding of a block quote
    double quoteBarWidth = 3;
    QString quoteBar = QStringLiteral("accent");
    double listIndent = 28;         // the marker column of a list level
    QString ruleColor = QStringLiteral("line");
    double ruleThickness = 1;
    QString tableBorder = QStringLiteral("line");
    double tableBorderWidth = 1;
    QString tableStripe = QStringLiteral("surface");
    double tableStripeOpacity = 0.45;
    double cellPaddingH = 12;
    double cellPaddingV = 8;
    QString taskDone = QStringLiteral("accent");
    QString taskOpen = QStringLiteral("inkFaint");

    bool operator==(const AnswerTheme &) const = default;

    // The resolved font of base text, then the given styles in order.
    AnswerResolvedFont resolve(std::initializer_list<const AnswerTextStyle *> chain) const;
    // Block margins in points (list items add their em margin on top).
    double blockTop(const AnswerBlockStyle &style) const { return style.marginTop + style.marginTopEm * size; }
    // Fill of a table row, counting the header as row 0: none for the header
    // and odd rows, the stripe colour for rows 2, 4, 6, ...
    std::optional<QString> tableRowFill(int row) const;
};

// Applies one style to a resolved font.
void applyAnswerTextStyle(AnswerResolvedFont &font, const AnswerTextStyle &style);

AnswerTheme answerTheme(double size);
AnswerTheme systemAnswerTheme(double size);
// The theme an answer uses: the system variant at bodySize x 16.5 / 18 with
// systemFace, otherwise the brand variant at bodySize.
AnswerTheme answerThemeFor(bool systemFace, double bodySize);
