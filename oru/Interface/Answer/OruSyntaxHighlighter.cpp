/*
 * Turns Swift source into coloured runs and writes such runs as rich text. The highlighter first
 * checks the fence's info string; for Swift, the tokenizer cuts the code into pieces and a builder
 * maps each piece to a theme colour, joining neighbours that share one. Other code passes through
 * as a single run without colour. The HTML writer then splits the runs at newlines, since a run
 * may span several lines and a line may hold several runs. The theme and the keyword set are built
 * once, on first use, and shared from then on.
 */
#include "oru/Interface/Answer/OruSyntaxHighlighter.h"

#include <QSet>

namespace {

// Matching is case-sensitive and knows no context: "get" or "set" counts as a keyword wherever
// identifier() looks it up, which it does not do for names after a dot.
const QSet<QString> &swiftKeywords()
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char *w :
             {"associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "import", "init",
              "inout", "internal", "let", "open", "operator", "private", "precedencegroup", "protocol", "public",
              "rethrows", "static", "struct", "subscript", "typealias", "var", "break", "case", "catch", "continue",
              "default", "defer", "do", "else", "fallthrough", "for", "guard", "if", "in", "repeat", "return", "throw",
              "switch", "where", "while", "as", "Any", "false", "is", "nil", "self", "Self", "super", "throws", "true",
              "try", "async", "await", "some", "any", "actor", "nonisolated", "isolated", "lazy", "weak", "unowned",
              "mutating", "nonmutating", "override", "final", "required", "convenience", "dynamic", "indirect",
              "optional", "get", "set", "willSet", "didSet", "macro", "consuming", "borrowing", "package"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

// Digits are left out here but allowed in isIdentifierPart, so a name may contain a digit but not
// begin with one.
bool isIdentifierStart(QChar c)
{
    return c == QLatin1Char('_') || c.isLetter();
}

bool isIdentifierPart(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

// Other Unicode spaces, such as the no-break space, are not matched and end up in plain text.
bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
           || c == QChar(0x0B) || c == QChar(0x0C);
}

// A single cursor, i, marks the start of the next piece. The methods ending in "End" only look
// ahead and return an index one past the piece; push() and token() cut the text up to that index
// and move the cursor. Output and cursor are never reset, so one object serves one run.
class SwiftTokenizer
{
public:
    explicit SwiftTokenizer(const QString &code) : s(code) {}

    // The order of the branches matters: comments are tried before "/" can fall through as an
    // operator, and raw strings before "#" can begin a directive. For "let x = 1" the pieces are
    // keyword "let", space, plain "x", space, plain "=", space, number "1".
    QList<CodePiece> run()
    {
        while (i < s.size()) {
            const QChar c = s[i];
            if (isSpace(c)) {
                qsizetype j = i;
                while (j < s.size() && isSpace(s[j]))
                    ++j;
                push(CodePiece::Kind::whitespace, j);
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                // The newline stays outside the comment and begins the next white space piece; on
                // the last line the comment runs to the end of the source.
                qsizetype j = s.indexOf(QLatin1Char('\n'), i);
                token(CodeTokenKind::comment, j < 0 ? s.size() : j);
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                token(CodeTokenKind::comment, blockCommentEnd());
            } else if (c == QLatin1Char('"') || (c == QLatin1Char('#') && rawStringHashes() > 0)) {
                token(CodeTokenKind::string, stringEnd(i));
            } else if (c.isDigit()) {
                token(CodeTokenKind::number, numberEnd());
            } else if ((c == QLatin1Char('#') || c == QLatin1Char('@')) && i + 1 < s.size() && isIdentifierStart(s[i + 1])) {
                // The sign and the name after it form one token: "#if" is preprocessing, "@State"
                // a keyword.
                qsizetype j = i + 1;
                while (j < s.size() && isIdentifierPart(s[j]))
                    ++j;
                token(c == QLatin1Char('#') ? CodeTokenKind::preprocessing : CodeTokenKind::keyword, j);
            } else if (c == QLatin1Char('`')) {
                // A quoted identifier (`class`) is an ordinary name.
                const qsizetype close = s.indexOf(QLatin1Char('`'), i + 1);
                // The closing backquote counts only when it comes before the next newline.
                // Otherwise the lone backquote alone is plain and scanning resumes right after it.
                const qsizetype nl = s.indexOf(QLatin1Char('\n'), i + 1);
                const qsizetype end = (close >= 0 && (nl < 0 || close < nl)) ? close + 1 : i + 1;
                push(CodePiece::Kind::plain, end);
            } else if (isIdentifierStart(c)) {
                identifier();
            } else {
                // Operators and punctuation arrive one character at a time; push() joins them, so
                // "->" ends as one plain piece.
                push(CodePiece::Kind::plain, i + 1);
            }
        }
        return out;
    }

private:
    // Past the end this gives a null character, which matches none of the characters compared with
    // it.
    QChar peek(qsizetype ahead) const { return i + ahead < s.size() ? s[i + ahead] : QChar(); }

    void push(CodePiece::Kind kind, qsizetype end)
    {
        const QString text = s.mid(i, end - i);
        i = end;
        // Neighbouring plain or white space pieces grow into one. Tokens are never joined, so each
        // keeps its own kind.
        if (!out.isEmpty() && out.last().kind == kind && kind != CodePiece::Kind::token) {
            out.last().text += text;
            return;
        }
        CodePiece p;
        p.kind = kind;
        p.text = text;
        out.append(p);
    }

    void token(CodeTokenKind kind, qsizetype end)
    {
        CodePiece p;
        p.kind = CodePiece::Kind::token;
        p.token = kind;
        p.text = s.mid(i, end - i);
        i = end;
        out.append(p);
    }

    qsizetype blockCommentEnd() const
    {
        int depth = 0;
        qsizetype j = i;
        while (j < s.size()) {
            if (s[j] == QLatin1Char('/') && j + 1 < s.size() && s[j + 1] == QLatin1Char('*')) {
                ++depth;
                j += 2;
            } else if (s[j] == QLatin1Char('*') && j + 1 < s.size() && s[j + 1] == QLatin1Char('/')) {
                j += 2;
                if (--depth == 0)
                    return j;
            } else {
                ++j;
            }
        }
        return s.size();
    }

    // Number of "#" before a raw string's opening quote at i, 0 when none.
    int rawStringHashes() const
    {
        qsizetype j = i;
        while (j < s.size() && s[j] == QLatin1Char('#'))
            ++j;
        // Hashes count only when a quote follows them: two for ##"a"##, but 0 for "#if", which is
        // then read as a directive.
        return (j < s.size() && s[j] == QLatin1Char('"')) ? int(j - i) : 0;
    }

    // End of the string literal that starts at `from` (raw hashes, single or
    // triple quotes, escapes and interpolations).
    qsizetype stringEnd(qsizetype from) const
    {
        qsizetype j = from;
        int hashes = 0;
        while (j < s.size() && s[j] == QLatin1Char('#')) {
            ++hashes;
            ++j;
        }
        // Near the end of the source mid() returns fewer characters, so the comparison just fails.
        // An empty literal of two quotes is not taken for a triple one unless a third quote
        // follows.
        const bool multiline = s.mid(j, 3) == QLatin1String("\"\"\"");
        const qsizetype quoteLength = multiline ? 3 : 1;
        j += quoteLength;
        // Both marks carry the opening's number of hashes. In #"a"b"# the inner quote has no hash
        // after it and stays in the string; likewise a backslash without its hash is ordinary text
        // there.
        const QString closing = QString(quoteLength, QLatin1Char('"')) + QString(hashes, QLatin1Char('#'));
        const QString escape = QLatin1Char('\\') + QString(hashes, QLatin1Char('#'));
        while (j < s.size()) {
            if (!multiline && s[j] == QLatin1Char('\n'))
                return j; // unterminated: the line ends it
            // Tested before the closing mark, so that an escaped quote does not end the string. An
            // escape followed by "(" hands over to interpolationEnd(); otherwise the one character
            // after it is skipped.
            if (s.mid(j, escape.size()) == escape) {
                j += escape.size();
                if (j < s.size() && s[j] == QLatin1Char('('))
                    j = interpolationEnd(j);
                else if (j < s.size())
                    ++j;
                continue;
            }
            if (s.mid(j, closing.size()) == closing)
                return j + closing.size();
            ++j;
        }
        return s.size();
    }

    // End of "\( ... )" whose "(" is at `open`, skipping nested strings.
    qsizetype interpolationEnd(qsizetype open) const
    {
        // The scan starts on the "(" itself, so depth becomes 1 at once. For \(f("b")) it rises to
        // 2, the string is skipped whole, and the second ")" brings it to 0.
        int depth = 0;
        qsizetype j = open;
        while (j < s.size()) {
            const QChar c = s[j];
            if (c == QLatin1Char('"')) {
                // Calls back into stringEnd(), so parentheses inside a nested string are not
                // counted.
                j = stringEnd(j);
                continue;
            }
            // Returns the newline's own index, not the one after it: a single-line string then
            // ends there, while a triple-quoted one carries on.
            if (c == QLatin1Char('\n'))
                return j;
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && --depth == 0)
                return j + 1;
            ++j;
        }
        return s.size();
    }

    // Works on its own index and leaves the cursor to token(). The sign before a number is not
    // part of it; only one in an exponent is.
    qsizetype numberEnd() const
    {
        qsizetype j = i;
        // Takes underscores along with the digits, so 1_000 stays one number.
        auto digits = [&](auto accept) {
            while (j < s.size() && (accept(s[j]) || s[j] == QLatin1Char('_')))
                ++j;
        };
        const auto dec = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        const auto hex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                   || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        };
        if (s[j] == QLatin1Char('0') && j + 1 < s.size()) {
            const QChar p = s[j + 1];
            if (p == QLatin1Char('x') || p == QLatin1Char('X')) {
                j += 2;
                digits(hex);
                if (j + 1 < s.size() && s[j] == QLatin1Char('.') && hex(s[j + 1])) {
                    ++j;
                    digits(hex);
                }
                // The exponent of a hexadecimal number is written in decimal after "p": 0x1.8p3 is
                // read as a single token.
                if (j < s.size() && (s[j] == QLatin1Char('p') || s[j] == QLatin1Char('P'))) {
                    ++j;
                    if (j < s.size() && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-')))
                        ++j;
                    digits(dec);
                }
                return j;
            }
            if (p == QLatin1Char('b') || p == QLatin1Char('o')) {
                j += 2;
                // Any decimal digit is accepted after 0b or 0o; the range of the base is not
                // checked.
                digits(dec);
                return j;
            }
        }
        digits(dec);
        // The dot belongs to the number only when a digit follows, so 1...5 and 1.max leave their
        // dots to the plain text.
        if (j + 1 < s.size() && s[j] == QLatin1Char('.') && dec(s[j + 1])) {
            ++j;
            digits(dec);
        }
        if (j < s.size() && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
            // Looks ahead with k and moves j only once a digit is found. Thus 1e-3 is one number,
            // while in 1em the number is "1" and "em" becomes a name.
            qsizetype k = j + 1;
            if (k < s.size() && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-')))
                ++k;
            if (k < s.size() && dec(s[k])) {
                j = k;
                digits(dec);
            }
        }
        return j;
    }

    // Sorts a name by its neighbours first and its spelling second. A name after a dot never
    // reaches the keyword test, so the "default" in ".default" is a dot access rather than a
    // keyword.
    void identifier()
    {
        qsizetype j = i;
        while (j < s.size() && isIdentifierPart(s[j]))
            ++j;
        const QString word = s.mid(i, j - i);
        // Only a "(" directly after the name makes a call; a space between them prevents it.
        const bool callFollows = j < s.size() && s[j] == QLatin1Char('(');
        const bool afterDot = i > 0 && s[i - 1] == QLatin1Char('.');
        if (afterDot) {
            if (callFollows) {
                token(CodeTokenKind::call, j);
                return;
            }
            // `value.name` reads a property; `.name` alone names a member of
            // the type the context expects.
            const QChar before = i > 1 ? s[i - 2] : QChar();
            // In items[0].count the "]" before the dot makes "count" a property; in "= .red" a
            // space stands there, so "red" is a dot access. A dot at the very start of the source
            // has nothing before it and counts as the latter.
            const bool explicitBase = isIdentifierPart(before) || before == QLatin1Char(')') || before == QLatin1Char(']')
                                      || before == QLatin1Char('?') || before == QLatin1Char('!')
                                      || before == QLatin1Char('"') || before == QLatin1Char('>');
            token(explicitBase ? CodeTokenKind::property : CodeTokenKind::dotAccess, j);
            return;
        }
        // Keywords go before the capital-letter test, or "Self" and "Any" would be types. That
        // test in turn goes before the call test, so Text("hi") is coloured as a type.
        if (swiftKeywords().contains(word)) {
            token(CodeTokenKind::keyword, j);
        } else if (word[0].isUpper()) {
            token(CodeTokenKind::type, j);
        } else if (callFollows) {
            token(CodeTokenKind::call, j);
        } else {
            // Joins any plain text just before it, so x+y comes out as one piece.
            push(CodePiece::Kind::plain, j);
        }
    }

    // A reference, not a copy: the source must outlive the tokenizer.
    const QString &s;
    qsizetype i = 0;
    QList<CodePiece> out;
};

// Makes source text literal inside the HTML: "a < b" becomes "a &lt; b". Spaces are left alone
// because the paragraph style preserves them.
QString escapeCode(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

QList<CodePiece> tokenizeSwift(const QString &code)
{
    // The tokenizer lives only within this statement, so its reference to the source stays valid
    // throughout.
    return SwiftTokenizer(code).run();
}

// The pointer leads into this theme and is good only as long as the theme is.
const DynamicColor *CodeTheme::colorFor(CodeTokenKind kind) const
{
    switch (kind) {
    case CodeTokenKind::keyword: return &keyword;
    case CodeTokenKind::string: return &string;
    case CodeTokenKind::type: return &type;
    case CodeTokenKind::call: return &call;
    case CodeTokenKind::number: return &number;
    case CodeTokenKind::comment: return &comment;
    case CodeTokenKind::property: return &property;
    case CodeTokenKind::dotAccess: return &dotAccess;
    case CodeTokenKind::preprocessing: return &preprocessing;
    }
    // Reached only by a value outside the enumeration; addToken() then uses the plain colour.
    return nullptr;
}

// The returned object lasts until the program ends, which lets the formats and builders made by
// the highlighter hold references to it.
const CodeTheme &codeTheme()
{
    static const CodeTheme theme = [] {
        CodeTheme t;
        t.plainText = dynamicColor(0x13282E, 0xECF6F4);
        t.keyword = dynamicColor(0xC14E33, 0xFF8A70);
        t.string = dynamicColor(0x2E7D5B, 0x7FD9A6);
        t.type = dynamicColor(0x0B76AD, 0x3EC9FF);
        // Shares its first value with types and differs only in the second.
        t.call = dynamicColor(0x0B76AD, 0x8FD9FF);
        t.number = dynamicColor(0xB4602A, 0xF3B98A);
        t.comment = dynamicColor(0x7D9997, 0x5D7A80);
        t.property = dynamicColor(0x567074, 0xA5DDF5);
        t.dotAccess = dynamicColor(0x567074, 0xA5DDF5);
        t.preprocessing = dynamicColor(0xB4602A, 0xF3B98A);
        return t;
    }();
    return theme;
}

QColor dynamicCodeColor(const DynamicColor &color, bool dark)
{
    return rgbColor(dark ? color.night : color.day);
}

void TextOutputFormat::Builder::append(const QString &text, std::optional<QColor> color)
{
    if (text.isEmpty())
        return;
    // Compares the resolved colours, not the token kinds, so neighbours of different kinds with an
    // equal colour share one run. No colour equals only no colour, which keeps white space apart
    // from coloured text.
    if (!m_text.isEmpty() && m_text.last().color == color) {
        m_text.last().text += text;
        return;
    }
    m_text.append({text, color});
}

void TextOutputFormat::Builder::addToken(const QString &text, CodeTokenKind kind)
{
    const DynamicColor *c = m_theme.colorFor(kind);
    append(text, dynamicCodeColor(c ? *c : m_theme.plainText, m_dark));
}

void TextOutputFormat::Builder::addPlainText(const QString &text)
{
    append(text, dynamicCodeColor(m_theme.plainText, m_dark));
}

void TextOutputFormat::Builder::addWhitespace(const QString &text)
{
    // Without a colour the white space also needs no span in the HTML.
    append(text, std::nullopt);
}

// Compares the whole info string: "Swift" matches, but "swift" followed by further words or a
// space does not.
bool OruSyntaxHighlighter::colours(const std::optional<QString> &info)
{
    if (!info)
        return false;
    const QString lower = info->toLower();
    return lower == QLatin1String("swift") || lower == QLatin1String("swiftui");
}

StyledCode OruSyntaxHighlighter::highlight(const QString &code, const std::optional<QString> &info) const
{
    // Empty code gives an empty list rather than a run with empty text.
    if (!colours(info))
        return code.isEmpty() ? StyledCode{} : StyledCode{{code, std::nullopt}};
    TextOutputFormat::Builder builder = m_format.makeBuilder();
    for (const CodePiece &piece : tokenizeSwift(code)) {
        switch (piece.kind) {
        case CodePiece::Kind::token: builder.addToken(piece.text, piece.token); break;
        case CodePiece::Kind::plain: builder.addPlainText(piece.text); break;
        case CodePiece::Kind::whitespace: builder.addWhitespace(piece.text); break;
        }
    }
    return builder.build();
}

// Runs and lines are cut differently, so the lines are collected first and wrapped in paragraphs
// afterwards. Empty code still gives one blank paragraph, and a final newline adds a blank one at
// the end.
QString styledCodeHtml(const StyledCode &code, double lineSpacingPx)
{
    // With the line-distance type, Qt adds the value between lines instead of taking it as the
    // full line height. It is written with two decimals, so 4 becomes "4.00px".
    const QString style = QStringLiteral("margin:0;white-space:pre;line-height:%1px;"
                                         "-qt-line-height-type:line-distance;")
                              .arg(lineSpacingPx, 0, 'f', 2);
    // Each line its own block. An empty one is written as the rich-text
    // reader keeps it: a plain empty paragraph between two others is
    // dropped, and the code's blank lines with it.
    QStringList lines{QString()};
    for (const StyledCodeRun &run : code) {
        // A run without a newline gives one part and continues the current line. The runs "x", two
        // newlines, "y" give the lines "x", "" and "y": the middle run splits into three empty
        // parts and so opens two lines.
        const QStringList parts = run.text.split(QLatin1Char('\n'));
        for (qsizetype l = 0; l < parts.size(); ++l) {
            if (l > 0)
                lines.append(QString());
            // An empty span would make a blank line look filled to the isEmpty() test below.
            if (parts[l].isEmpty())
                continue;
            // arg() fills in the colour before the code is appended, so a "%1" within the code is
            // left as it is.
            if (run.color)
                lines.last() += QStringLiteral("<span style=\"color:%1\">").arg(run.color->name(QColor::HexRgb))
                                + escapeCode(parts[l]) + QStringLiteral("</span>");
            else
                lines.last() += escapeCode(parts[l]);
        }
    }
    QString out;
    for (const QString &line : lines) {
        if (line.isEmpty())
            out += QStringLiteral("<p style=\"-qt-paragraph-type:empty;") + style + QStringLiteral("\"><br/></p>");
        else
            out += QStringLiteral("<p style=\"") + style + QStringLiteral("\">") + line + QStringLiteral("</p>");
    }
    return out;
}
