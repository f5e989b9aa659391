#pragma once
// A text that grows by small appends (a streaming answer's buffer, or the
// copy the voice keeps of its unspoken tail) is reallocated now and then, and
// a reallocation copies all of it into new memory at once. On a long text the
// first touch of each new page is what such a piece spends its time on (a
// page fault costs tens of microseconds on a virtual machine, and a 64K-unit
// text spans 32 pages), far more than the copy itself.
//
// GrowthAhead makes the room before it is needed: once the text fills half of
// its block, a block twice as large is filled with a copy of it a page or so
// per step, so its pages are first touched a few at a time; when the copy has
// caught up with the text and holds exactly its units, it takes the text's
// place. The text's value never changes, only where its units lie.
#include <QString>

namespace Voice {

class GrowthAhead
{
public:
    // Texts shorter than this are left to grow as they do: their copies span
    // a page or two.
    static constexpr qsizetype kFrom = 4096;
    // Units copied per step, besides twice those that arrived since the last.
    static constexpr qsizetype kStep = 2048;

    // One step for `text`, which changed since the last step only by
    // appending (or was replaced, moved or emptied: then the copy starts
    // over). True when the text now lies in the larger block. The text must
    // not be read through raw pointers into its units across the call.
    bool step(QString &text);
    // Drops the copy (the text was changed other than by appending).
    void forget();

    // Whether a copy is being made: for tests.
    bool copying() const { return m_of != nullptr; }

private:
    QString m_next;
    const QChar *m_of = nullptr; // the text's first unit when the copy began
    qsizetype m_lastSize = 0;    // the text's size at the last step
};

} // namespace Voice
