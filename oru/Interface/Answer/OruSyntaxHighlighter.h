#pragma once
// Syntax colouring of code blocks in answers.
//
//  - tokenizeSwift: our own tokenizer for Swift source, reporting tokens
//    (keyword, string, type, call, number, comment, property, dot access,
//    preprocessing directive), runs of plain text and runs of white space,
//    in source order; concatenated they give back the source exactly.
//  - TextOutputFormat: builds styled text from those pieces with codeTheme
//    (tokens in their kind's colour, plain text in the plain colour, white
//    space without colour).
//  - OruSyntaxHighlighter: colours code whose fence names "swift" or
//    "swiftui" (case-insensitive, nothing added); other code stays uncoloured.
#include "oru/Interface/Kit/KitPalette.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

enum class CodeTokenKind { keyword, string, type, call, number, comment, property, dotAccess, preprocessing };

struct CodePiece
{
    enum class Kind { token, plain, whitespace };
    Kind kind = Kind::plain;
    QString text;
    CodeTokenKind token = CodeTokenKind::keyword; // tokens only
    bool operator==(const CodePiece &) const = default;
};

QList<CodePiece> tokenizeSwift(const QString &code);

// The colours of highlighted code: a light and a dark value each, no sunset value.
struct CodeTheme
{
    DynamicColor plainText;
    DynamicColor keyword, string, type, call, number, comment, property, dotAccess, preprocessing;
    double fontSize = 13; // the code block's own text style decides the font

    const DynamicColor *colorFor(CodeTokenKind kind) const;
};
const CodeTheme &codeTheme();
// The dark value when drawn in a dark appearance, the light value otherwise.
QColor dynamicCodeColor(const DynamicColor &color, bool dark);

// One run of styled code; no colour means the block's base text colour.
struct StyledCodeRun
{
    QString text;
    std::optional<QColor> color;
    bool operator==(const StyledCodeRun &) const = default;
};
using StyledCode = QList<StyledCodeRun>;

class TextOutputFormat
{
public:
    explicit TextOutputFormat(const CodeTheme &theme, bool dark) : m_theme(theme), m_dark(dark) {}

    class Builder
    {
    public:
        Builder(const CodeTheme &theme, bool dark) : m_theme(theme), m_dark(dark) {}
        void addToken(const QString &text, CodeTokenKind kind);
        void addPlainText(const QString &text);
        void addWhitespace(const QString &text);
        StyledCode build() const { return m_text; }

    private:
        void append(const QString &text, std::optional<QColor> color);
        const CodeTheme &m_theme;
        bool m_dark;
        StyledCode m_text;
    };
    Builder makeBuilder() const { return Builder(m_theme, m_dark); }

private:
    const CodeTheme &m_theme;
    bool m_dark;
};

class OruSyntaxHighlighter
{
public:
    explicit OruSyntaxHighlighter(bool dark) : m_format(codeTheme(), dark) {}
    // Whether code of this fence info string is coloured.
    static bool colours(const std::optional<QString> &info);
    StyledCode highlight(const QString &code, const std::optional<QString> &info) const;

private:
    TextOutputFormat m_format;
};

// Rich text of styled code: escaped, white space kept, one line per line of code.
QString styledCodeHtml(const StyledCode &code, double lineSpacingPx);
