/*
 * Decides whether an answer's text captions its pictures and builds the labels from those
 * captions. comparisonCardFor turns a finished message into a key and asks the shared memo, which
 * returns the stored decision or computes one: it checks role and picture count, strips memory
 * blocks and parses the numbered lines. A refusal is stored like a card, so plain answers are not
 * parsed again either.
 */
#include "oru/Interface/ChatWindow/Pictures/ComparisonCard.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/History/CaptionText.h"
#include "oru/Platform/LineSplitting.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &numberedLinePattern()
{
    // The pattern must match the whole line. With Unicode properties \d also accepts digits of
    // other scripts, so parse compares the number's spelling separately.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(R"((\d+)\.\s+(.+))")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

QString plainTextForComparison(const QString &text)
{
    static const QRegularExpression closedMarker(QStringLiteral(R"(<<<ORU[\s\S]*?>>>)"));
    static const QRegularExpression openMarker(QStringLiteral(R"(<<<ORU[\s\S]*)"));
    static const QRegularExpression webAddress(QStringLiteral(R"((https?://|www\.)\S+)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    // Closed markers go first, each up to its nearest end. What still opens after that has no end
    // and is cut to the end of the text; in the reverse order the first closed marker would take
    // all the text after it along.
    out.replace(closedMarker, QStringLiteral(" "));
    out.replace(openMarker, QStringLiteral(" "));
    // Links are resolved before bare addresses, because the address pattern runs to the next white
    // space and would swallow a link's closing parenthesis.
    out = CaptionText::replacingMarkdownLinks(out);
    out.replace(webAddress, QStringLiteral(" "));
    out.remove(QLatin1Char('*'));
    out.remove(QLatin1Char('`'));
    out = CaptionText::removeStrayUnderscores(out);
    return out.simplified();
}

std::optional<ComparisonCard> ComparisonCard::parse(const QString &text, int pictureCount)
{
    if (pictureCount <= 0)
        return std::nullopt;
    // Trimming drops blank lines before the first caption. A blank line between two captions still
    // refuses the card, since the captions must be the first lines without a break.
    QStringList lines = splitOnNewlines(text.trimmed());
    for (QString &line : lines)
        line = line.trimmed();
    if (lines.size() < pictureCount)
        return std::nullopt;

    ComparisonCard card;
    for (int i = 0; i < pictureCount; ++i) {
        const QRegularExpressionMatch match = numberedLinePattern().match(lines.at(i));
        // The number must be spelled exactly as counted: "01. Apple" or a first line "2. Pear"
        // refuses the whole card.
        if (!match.hasMatch() || match.captured(1) != QString::number(i + 1))
            return std::nullopt;
        const QString caption = plainTextForComparison(match.captured(2));
        // A caption made only of markers or addresses is empty by now. One such caption refuses
        // the card, which keeps captions and pictures paired by index.
        if (caption.isEmpty())
            return std::nullopt;
        card.captions.append(caption);
    }
    // An answer that numbers more items than it has pictures is a list, not a card.
    for (qsizetype i = pictureCount; i < lines.size(); ++i) {
        // Only the first non-empty line after the captions counts. With two pictures, "3. Plum"
        // there refuses the card, while a sentence ends the search and numbered lines further down
        // do no harm.
        if (lines.at(i).isEmpty())
            continue;
        if (numberedLinePattern().match(lines.at(i)).hasMatch())
            return std::nullopt;
        break;
    }
    return card;
}

QString ComparisonCard::summary() const
{
    return QStringLiteral("Comparison of %1 pictures").arg(captions.size());
}

std::optional<QString> ComparisonCard::bandText(int index) const
{
    if (index < 0 || index >= captions.size())
        return std::nullopt;
    return QString::number(index + 1) + QStringLiteral("  ") + captions.at(index);
}

std::optional<QString> ComparisonCard::panelLabel(int index) const
{
    if (index < 0 || index >= captions.size())
        return std::nullopt;
    // The caption is appended after the arg() calls, so a "%1" inside it is not taken for a
    // placeholder.
    return QStringLiteral("Panel %1 of %2: ").arg(index + 1).arg(captions.size()) + captions.at(index);
}

// ---------------------------------------------------------------- memo

std::optional<ComparisonCard> ComparisonCardMemo::decide(const Key &key)
{
    if (key.role != QLatin1String("assistant") || !key.finished || key.pictureCount < 2)
        return std::nullopt;
    // Memory blocks in the answer are not part of what the person reads.
    const QString markerStart = QString::fromUtf16(MemoryBlock::kWriteOpener).left(4);
    // The search for the opener's first four characters is a cheap test that spares most texts the
    // stripping.
    const QString text = key.content.contains(markerStart) ? MemoryBlock::strippingBlocks(key.content) : key.content;
    return ComparisonCard::parse(text, key.pictureCount);
}

std::optional<ComparisonCard> ComparisonCardMemo::card(const Key &key)
{
    // The lock is held while parsing too, so two threads asking for the same key compute it once.
    // The mutex is not recursive: decide must not call back into the memo.
    std::lock_guard lock(m_lock);
    const auto found = m_entries.constFind(key.id);
    // Entries are found by message id but must match the whole key. Changed text or another
    // picture count is decided anew and replaces the entry under that id.
    if (found != m_entries.constEnd() && found->key == key)
        return found->card;
    ++m_parses;
    std::optional<ComparisonCard> result = decide(key);
    // Dropping everything costs only repeated parsing, as an entry holds nothing that cannot be
    // computed again.
    if (m_entries.size() >= kCapacity)
        m_entries.clear();
    m_entries.insert(key.id, Entry{key, result});
    return result;
}

int ComparisonCardMemo::parses() const
{
    std::lock_guard lock(m_lock);
    return m_parses;
}

int ComparisonCardMemo::entryCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_entries.size());
}

ComparisonCardMemo &ComparisonCardMemo::shared()
{
    static ComparisonCardMemo *memo = new ComparisonCardMemo; // lives to the end of the process
    return *memo;
}

std::optional<ComparisonCard> comparisonCardFor(const Message &message)
{
    const std::optional<MessageStatus> status = message.status();
    if (status && *status != MessageStatus::Done)
        return std::nullopt;
    // The finished flag can be true here because other states returned above, so the growing text
    // of a streaming message never fills the memo.
    const ComparisonCardMemo::Key key{message.id(), message.role(), true, int(message.imagePayloads().size()),
                                      message.content()};
    return ComparisonCardMemo::shared().card(key);
}
