/*
 * Derives what a transcript row shows from the stored fields of its message: status, visible text,
 * cost, document names and the note on a waiting question. Nothing is kept between calls. Text is
 * first searched for the start of a memory marker, and only a hit goes on to the memory parser.
 * The test for a selectable answer builds on the same status and display text, so it judges what
 * the row shows rather than what is stored.
 */
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/Interface/Answer/TextItemDocument.h"

#include <QFont>
#include <QStringList>
#include <QTextDocument>

namespace MessageRowText {

MessageStatus status(const QString &statusRaw)
{
    return messageStatusFromRaw(statusRaw).value_or(MessageStatus::Done);
}

MessageStatus statusOf(const Message *message)
{
    return status(message ? message->statusRaw() : QString());
}

namespace {
bool mayHoldMarker(const QString &text)
{
    return text.contains(QString::fromUtf16(PreparedContext::kMemoryOpenerStart));
}
} // namespace

QString displayText(const QString &text)
{
    if (!mayHoldMarker(text))
        return text;
    return MemoryBlock::strippingBlocks(text);
}

bool holdsMemoryBlocks(const QString &text)
{
    if (!mayHoldMarker(text))
        return false;
    const auto pieces = MemoryBlock::scanPieces(text);
    return std::any_of(pieces.begin(), pieces.end(),
                       [](const MemoryBlock::Piece &piece) { return piece.kind != MemoryBlock::Piece::Kind::prose; });
}

bool isSelectableAnswer(const Message &message)
{
    if (message.role() != QLatin1String(Message::kRoleAssistant))
        return false;
    // A status text this build does not know reads as Done, so such an answer stays selectable.
    if (status(message.statusRaw()) != MessageStatus::Done)
        return false;
    // Tested on the display text: an answer made only of memory blocks has content but shows
    // nothing to select.
    return !displayText(message.content()).trimmed().isEmpty();
}

std::optional<QString> costText(qint64 costMicro)
{
    if (costMicro <= 0)
        return std::nullopt;
    // Amounts are millionths of a dollar: 4999 gives "< $0.01", 5000 rounds up to "$0.01" and
    // 1234567 gives "$1.23".
    if (costMicro < 5000)
        return QStringLiteral("< $0.01");
    return QStringLiteral("$") + QString::asprintf("%.2f", double(costMicro) / 1'000'000.0);
}

double plainTextWidth(const QString &text, const QFont &font)
{
    QTextDocument document;
    TextItemDocument::prepare(document, font, Qt::AlignLeft);
    document.setPlainText(text);
    return TextItemDocument::unwrappedWidth(document);
}

QString documentNamesLine(const QString &docName)
{
    QString line = docName;
    // Names are stored one per line, so "a.pdf" and "b.txt" become "a.pdf · b.txt".
    line.replace(QLatin1Char('\n'), QStringLiteral(" \u00B7 "));
    return line;
}

std::optional<QString> queuedNote(MessageStatus status, bool wasSpoken)
{
    if (status != MessageStatus::Queued)
        return std::nullopt;
    if (wasSpoken)
        return QStringLiteral("Waiting for a connection \u2014 will send automatically, and the answer comes back in writing.");
    return QStringLiteral("Waiting for a connection \u2014 will send automatically.");
}

} // namespace MessageRowText
