/*
 * Turns a chat message into what an answer view shows and a screen reader speaks. The getters work
 * from the message on each call, and its signals are passed on as changed(). Status changes take
 * their own path, which compares with the last stored status and announces the answer when it
 * becomes done.
 */
#include "oru/Interface/Memory/Notes/MemoryNoteAnswerModel.h"

#include "oru/Client/OruSource.h"
#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryMarkers.h"

#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVariantMap>

namespace {
// This opener alone is enough to send a text through the parser in visibleProse.
const QString kWriteOpener = QStringLiteral("<<<ORUMEMORY ");
} // namespace

MemoryNoteAnswerModel::MemoryNoteAnswerModel(QObject *parent) : QObject(parent) {}

Message *MemoryNoteAnswerModel::message() const
{
    return m_message.data();
}

QObject *MemoryNoteAnswerModel::messageObject() const
{
    return m_message.data();
}

void MemoryNoteAnswerModel::setMessage(Message *message)
{
    if (message == m_message)
        return;
    // Without this, the former answer would go on raising changed() here.
    if (m_message)
        disconnect(m_message, nullptr, this, nullptr);
    m_message = message;
    // Taking the present status as the starting point keeps an answer that is already done from
    // being announced when it is set.
    m_lastStatus = m_message ? m_message->statusRaw() : QString();
    if (m_message) {
        connect(m_message, &Message::contentChanged, this, &MemoryNoteAnswerModel::changed);
        connect(m_message, &Message::sourcesDataChanged, this, &MemoryNoteAnswerModel::changed);
        connect(m_message, &Message::statusRawChanged, this, &MemoryNoteAnswerModel::statusMaybeChanged);
    }
    emit messageChanged();
    emit changed();
}

QString MemoryNoteAnswerModel::status() const
{
    if (!m_message)
        return QStringLiteral("done");
    const QString raw = m_message->statusRaw();
    if (raw == QLatin1String("streaming") || raw == QLatin1String("error"))
        return raw;
    return QStringLiteral("done");
}

QString MemoryNoteAnswerModel::prose() const
{
    return m_message ? visibleProse(m_message->content()) : QString();
}

QString MemoryNoteAnswerModel::errorText() const
{
    return m_message && status() == QLatin1String("error") ? m_message->content() : QString();
}

QVariantList MemoryNoteAnswerModel::sources() const
{
    QVariantList list;
    if (!m_message)
        return list;
    for (const OruSource &source : m_message->sources())
        list.append(QVariantMap{{QStringLiteral("n"), source.n}, {QStringLiteral("url"), source.url}});
    return list;
}

void MemoryNoteAnswerModel::statusMaybeChanged()
{
    // Announced on the stored status becoming "done", not on a status drawn as done.
    const QString now = m_message ? m_message->statusRaw() : QString();
    if (now == m_lastStatus)
        return;
    m_lastStatus = now;
    emit changed();
    // The message is tested again because a slot on changed() may have cleared it.
    if (now == QLatin1String("done") && m_message)
        emit announce(spokenSummary(m_message->content()));
}

QString MemoryNoteAnswerModel::visibleProse(const QString &text)
{
    // Any memory or suggestion block is the program's, never the person's
    // to read: a delete or a suggestion alone is taken out like a write.
    if (!text.contains(kWriteOpener) && !MemoryMarkers::MemoryBlock::containsReservedMarker(text))
        return text;
    return MemoryMarkers::MemoryBlock::parse(text).prose;
}

QString MemoryNoteAnswerModel::spokenSummary(const QString &text)
{
    const QString prose = visibleProse(text);
    QTextDocument document;
    document.setMarkdown(prose, QTextDocument::MarkdownDialectGitHub);
    const QString plain = document.toPlainText();
    QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, plain);
    qsizetype start = 0;
    // The finder returns -1 when no boundary is left, which ends the loop. Stretches of white
    // space are skipped, so a blank start does not become the summary.
    for (qsizetype end = sentences.toNextBoundary(); end > 0; end = sentences.toNextBoundary()) {
        const QString sentence = plain.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            return sentence;
        start = end;
    }
    return plain.trimmed();
}
