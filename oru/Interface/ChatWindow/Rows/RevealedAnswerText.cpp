#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"

RevealedAnswerText::RevealedAnswerText(QObject *parent) : StreamingTextFilter(parent) {}

RevealedAnswerText::~RevealedAnswerText() = default;

QString RevealedAnswerText::shownFor(const QString &content, qsizetype kept)
{
    if (!m_askedForReading) {
        m_reading = ChatMemoryStore::shared() ? ChatMemoryStore::shared()->streamReading() : nullptr;
        m_askedForReading = true;
    }
    if (!m_reading)
        return readWithoutReader(content, kept);
    m_reading->read(content, kept);
    setHoldsBlocks(m_reading->holdsBlocks());
    m_shownKept = m_reading->displayKept();
    return m_reading->displayText();
}

QString RevealedAnswerText::readWithoutReader(const QString &content, qsizetype kept)
{
    const QStringView opener(PreparedContext::kMemoryOpenerStart);
    // A text that grew from the last one is searched from where the last
    // search could still have missed an opener cut at its end.
    const bool grew = content.size() >= m_content.size() && m_plainUpTo <= m_content.size()
                      && (kept >= m_plainUpTo
                          || QStringView(content).first(m_plainUpTo) == QStringView(m_content).first(m_plainUpTo));
    const bool wasPlain = grew && m_plainUpTo == m_content.size();
    const qsizetype from = grew ? qMax<qsizetype>(0, m_plainUpTo - (opener.size() - 1)) : 0;
    const bool plain = !QStringView(content).mid(from).contains(opener);
    m_content = content;
    if (plain) {
        // A plain text is shown as it is: what was kept of it is kept of
        // what shows, when the last text showed as it was too.
        m_shownKept = wasPlain && kept >= 0 ? qMin(kept, m_plainUpTo) : -1;
        m_plainUpTo = content.size();
        setHoldsBlocks(false);
        return content;
    }
    m_shownKept = -1;
    m_plainUpTo = qMax<qsizetype>(0, QStringView(content).indexOf(opener, from));
    setHoldsBlocks(MessageRowText::holdsMemoryBlocks(content));
    return MessageRowText::displayText(content);
}

void RevealedAnswerText::clear()
{
    m_reading.reset();
    m_askedForReading = false;
    m_content.clear();
    m_plainUpTo = 0;
    m_shownKept = -1;
    setHoldsBlocks(false);
}

void RevealedAnswerText::setHoldsBlocks(bool holds)
{
    if (holds == m_holdsBlocks)
        return;
    m_holdsBlocks = holds;
    emit holdsMemoryBlocksChanged();
}
