#pragma once
// What a streaming answer shows of its revealed text: the text without its
// memory blocks, and whether it holds one yet (the row then says the memory
// is being saved). The reveal hands it each new text in turn, ten times a
// second while the answer streams; it never goes over the whole text again
// for the part it has already read.
#include "oru/Interface/Answer/StreamingAnswerText.h"

#include <QString>

class RevealedAnswerText : public StreamingTextFilter
{
    Q_OBJECT
public:
    using StreamingTextFilter::StreamingTextFilter;

    QString shownFor(const QString &content) override;
    bool holdsMemoryBlocks() const { return m_holdsBlocks; }

signals:
    void holdsMemoryBlocksChanged();

private:
    void setHoldsBlocks(bool holds);

    // The last text given, and how much of its beginning is known to hold
    // no start of a marker (a marker's start cut in two at the end of a
    // text is read again with the next one).
    QString m_content;
    qsizetype m_plainUpTo = 0;
    bool m_holdsBlocks = false;
};
