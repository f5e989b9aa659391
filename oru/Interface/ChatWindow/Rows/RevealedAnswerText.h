#pragma once
// What a streaming answer shows of its revealed text: the text without its
// memory blocks, and whether it holds one yet (the row then says the memory
// is being saved); exactly MessageRowText::displayText and holdsMemoryBlocks
// of that text. The reveal hands it each new text in turn, ten times a second
// while the answer streams, and it never goes over the whole text again for
// the part it has already read: the notes store's stream reader reads on
// from the last text, and without one a text with no marker at all is only
// searched at its new end (one that holds a marker is then read whole).
#include "oru/Interface/Answer/StreamingAnswerText.h"

#include <QString>

#include <memory>

namespace MemoryBlock {
class StreamReading;
}

class RevealedAnswerText : public StreamingTextFilter
{
    Q_OBJECT
public:
    explicit RevealedAnswerText(QObject *parent = nullptr);
    ~RevealedAnswerText() override;

    QString shownFor(const QString &content, qsizetype kept) override;
    qsizetype shownKept() const override { return m_shownKept; }
    void shownGrew() override { emit grew(); }
    bool holdsMemoryBlocks() const { return m_holdsBlocks; }
    // Lets go of what was read (the answer no longer streams); a later text
    // is read afresh.
    void clear();

signals:
    void holdsMemoryBlocksChanged();
    // What it revealed is shown, grown.
    void grew();

private:
    QString readWithoutReader(const QString &content, qsizetype kept);
    void setHoldsBlocks(bool holds);

    // The store is asked for a reader once, when the first text arrives: a
    // row made before any streaming never needs one.
    std::unique_ptr<MemoryBlock::StreamReading> m_reading;
    bool m_askedForReading = false;
    // Without a reader: the last text given, and how much of its beginning
    // is known to hold no start of a marker (a start cut in two at the end of
    // a text is read again with the next one).
    QString m_content;
    qsizetype m_plainUpTo = 0;
    bool m_holdsBlocks = false;
    qsizetype m_shownKept = -1;
};
