#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"

RevealedAnswerText::RevealedAnswerText() = default;

RevealedAnswerText::~RevealedAnswerText() = default;

bool RevealedAnswerText::read(const QString &revealed)
{
    // The store is asked once, when the first text arrives: a row made
    // before any streaming never needs a reader.
    if (!m_askedForReading) {
        m_reading = ChatMemoryStore::shared()->streamReading();
        m_askedForReading = true;
    }
    QString display;
    bool holds = false;
    if (m_reading) {
        m_reading->read(revealed);
        display = m_reading->displayText();
        holds = m_reading->holdsBlocks();
    } else {
        display = MessageRowText::displayText(revealed);
        holds = MessageRowText::holdsMemoryBlocks(revealed);
    }
    const bool changed = holds != m_holds || display != m_display;
    m_display = std::move(display);
    m_holds = holds;
    return changed;
}

bool RevealedAnswerText::clear()
{
    m_reading.reset();
    m_askedForReading = false;
    const bool changed = m_holds || !m_display.isEmpty();
    m_display.clear();
    m_holds = false;
    return changed;
}
