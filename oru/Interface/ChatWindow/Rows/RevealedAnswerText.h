#pragma once
// The part of a streaming answer shown so far, as the row shows it: its
// display text (memory blocks hidden) and whether it holds a memory block,
// exactly MessageRowText::displayText and holdsMemoryBlocks of that text.
// The revealed text grows at every refresh; the notes store's stream reader
// reads each refresh on from the last one instead of the whole answer again.
// Without a reader of the store's own, the text is read whole each time.
#include <QString>

#include <memory>

namespace MemoryBlock {
class StreamReading;
}

class RevealedAnswerText
{
public:
    RevealedAnswerText();
    ~RevealedAnswerText();
    RevealedAnswerText(const RevealedAnswerText &) = delete;
    RevealedAnswerText &operator=(const RevealedAnswerText &) = delete;

    // Reads the text revealed now; whether the display text or the flag
    // changed.
    bool read(const QString &revealed);
    // Lets go of what was read (the answer no longer streams); a later read
    // starts afresh. Whether the display text or the flag changed.
    bool clear();
    const QString &displayText() const { return m_display; }
    bool holdsMemoryBlocks() const { return m_holds; }

private:
    std::unique_ptr<MemoryBlock::StreamReading> m_reading;
    bool m_askedForReading = false;
    QString m_display;
    bool m_holds = false;
};
