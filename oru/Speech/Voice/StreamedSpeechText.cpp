/*
 * Turns Markdown answer text into plain words and cuts them into parts of limited length for
 * speech. For streamed text, parts() runs plainText, then chunks, and drops parts with no letter
 * or number. Whether a code fence is open is remembered between those calls, so the pieces of one
 * answer must arrive in order. plainLines is a separate route that keeps line breaks and tracks
 * fences locally, leaving the streaming state alone.
 */
#include "oru/Speech/Voice/StreamedSpeechText.h"

#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Speech/Voice/SpokenText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace Voice {

namespace {

const QRegularExpression &newlinePattern()
{
    // CR LF is tried first so that it counts as one break; otherwise it would yield an extra empty
    // line.
    static const QRegularExpression pattern(QStringLiteral("\\r\\n|[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    return pattern;
}

const QRegularExpression &symbolPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[#>*_`~]"));
    return pattern;
}

QStringList splitLines(const QString &text)
{
    return text.split(newlinePattern());
}

QString withoutLeadingWhitespace(const QString &line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace())
        ++i;
    return line.mid(i);
}

QString trimmedWhitespaceAndNewlines(const QString &text)
{
    return text.trimmed();
}

// Extended grapheme clusters of a text, in order.
QStringList characters(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype to = finder.position();
        if (to > from)
            out.append(text.mid(from, to - from));
        from = to;
    }
    return out;
}

bool endsSentence(const QString &character)
{
    return character == u"." || character == u"!" || character == u"?" || character == u"\u2026"
           || character == u"\n";
}

} // namespace

// Expects leading whitespace to be gone already. The search starts after the opening three marks:
// "```cpp" gives 1, while "```x```" gives 2 because the fence closes on the same line.
int StreamedSpeechText::fenceKind(const QString &line)
{
    QString fence;
    if (line.startsWith(u"```"))
        fence = QStringLiteral("```");
    else if (line.startsWith(u"~~~"))
        fence = QStringLiteral("~~~");
    else
        return 0;
    return line.indexOf(fence, 3) >= 0 ? 2 : 1;
}

bool StreamedSpeechText::isRuleOrTableRow(const QString &line)
{
    // Three or more marks with optional spaces between them form a rule: "- - -" matches, "--"
    // does not.
    static const QRegularExpression rule(QStringLiteral("\\A(?:[-*_]\\s*){3,}\\z"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return line.startsWith(u'|') || rule.match(line).hasMatch();
}

QString StreamedSpeechText::plainText(const QString &text)
{
    static const QRegularExpression bullet(QStringLiteral("^[-*+]\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList kept;
    for (const QString &line : splitLines(text)) {
        QString e = withoutLeadingWhitespace(line);
        const int kind = fenceKind(e);
        // Only a fence of kind 1 changes the state. A one-line fence is dropped below without
        // opening a block, so the lines after it are still spoken.
        if (kind == 1)
            insideFence = !insideFence;
        if (kind != 0)
            continue;
        // This must come before the bullet is removed, or "- - -" would shrink to "- -" and no
        // longer count as a rule.
        if (insideFence || isRuleOrTableRow(e))
            continue;
        kept.append(e.remove(bullet));
    }
    QString out = kept.join(u' ');
    out.remove(symbolPattern());
    // Runs after the symbols are gone because their removal leaves double blanks: "a * b" becomes
    // "a  b", then "a b".
    out.replace(whitespace, QStringLiteral(" "));
    qsizetype start = 0;
    qsizetype end = out.size();
    while (start < end && (out[start] == u' ' || out[start] == u'\t'))
        ++start;
    while (end > start && (out[end - 1] == u' ' || out[end - 1] == u'\t'))
        --end;
    return out.mid(start, end - start);
}

QStringList StreamedSpeechText::parts(const QString &text)
{
    QStringList out;
    for (const QString &part : chunks(plainText(text), kPartLimit)) {
        if (hasSpeakableContent(part))
            out.append(part);
    }
    return out;
}

// Text that fits is returned as it is, inner spaces included; longer text is split at spaces and
// refilled with single ones. A piece exceeds `limit` only when one grapheme cluster is itself
// longer.
QStringList StreamedSpeechText::wrapWords(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text.isEmpty() ? QStringList() : QStringList{text};
    QStringList out;
    QString current;
    for (QString word : text.split(u' ', Qt::SkipEmptyParts)) {
        while (word.size() > limit) {
            // The words gathered so far must go out first to keep the order of the text.
            if (!current.isEmpty()) {
                out.append(current);
                current.clear();
            }
            // The longest run of whole characters that fits; at least one.
            qsizetype cut = 0;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
            for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
                if (at > limit) {
                    // Taking an oversized first cluster whole guarantees progress; a cut of 0
                    // would loop forever.
                    if (cut == 0)
                        cut = at;
                    break;
                }
                cut = at;
            }
            // With a limit of 4, "abcdefghij" puts out "abcd" and "efgh", and "ij" goes on to
            // start the next piece.
            out.append(word.left(cut));
            word = word.mid(cut);
        }
        // Empty when a single oversized cluster took the whole word.
        if (word.isEmpty())
            continue;
        if (current.isEmpty()) {
            current = word;
        } else if (current.size() + 1 + word.size() <= limit) {
            current += u' ' + word;
        } else {
            out.append(current);
            current = word;
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

QStringList StreamedSpeechText::chunks(const QString &text, qsizetype limit)
{
    const QString whole = trimmedWhitespaceAndNewlines(text);
    if (whole.isEmpty())
        return {};
    if (whole.size() <= kSinglePart)
        return {QString(whole).replace(u'\n', u' ')};
    QStringList out;
    QString current;
    auto pack = [&](const QString &sentence) {
        for (const QString &piece : wrapWords(sentence, limit)) {
            // The extra 1 is the joining space. With a limit of 100, a current part of 30 and a
            // piece of 80 would make 111, so the 30 go out alone.
            if (!current.isEmpty() && current.size() + piece.size() + 1 > limit) {
                out.append(current);
                current = piece;
            } else if (!current.isEmpty()) {
                current += u' ' + piece;
            } else {
                current = piece;
            }
            // Half the limit is enough to release a part, so only a shorter remainder waits for
            // the next sentence. At a limit of 100, 30 and 40 join to 71 and go out at once.
            if (current.size() >= limit / 2) {
                out.append(current);
                current.clear();
            }
        }
    };
    QString sentence;
    for (const QString &character : characters(text)) {
        sentence += character;
        if (endsSentence(character)) {
            pack(trimmedWhitespaceAndNewlines(sentence));
            sentence.clear();
        }
    }
    // Joins the waiting remainder with any text after the last sentence end. The sum may pass the
    // limit, so it is wrapped again; if both are empty, trimming leaves nothing and no part is
    // added.
    out.append(wrapWords(trimmedWhitespaceAndNewlines(current + u' ' + sentence), limit));
    return out;
}

QString StreamedSpeechText::plainLines(const QString &text)
{
    static const QRegularExpression aroundBreak(QStringLiteral("\\s*\\n\\s*"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("[^\\S\\n]+"), QRegularExpression::UseUnicodePropertiesOption);
    // The memory blocks are taken out first, and the text is treated as starting at a line start.
    // Fenced code passes through this conversion, which is why the loop below has to drop it.
    const QString spoken =
        SpokenScan::speakableText(MemoryMarkers::MemoryBlock::strippingBlocks(text), false);
    bool inside = false;
    QString out;
    for (const QString &line : splitLines(spoken)) {
        const QString e = withoutLeadingWhitespace(line);
        const int kind = fenceKind(e);
        if (kind == 1)
            inside = !inside;
        if (kind != 0 || inside || e.startsWith(u'|'))
            continue;
        out += line + u'\n';
    }
    out.remove(symbolPattern());
    // Symbols must already be gone, so that a line of only "***" is empty by now: "a\n***\nb"
    // becomes "a\n\nb" and then "a\nb".
    out.replace(aroundBreak, QStringLiteral("\n"));
    out.replace(blanks, QStringLiteral(" "));
    return out.trimmed();
}

} // namespace Voice
