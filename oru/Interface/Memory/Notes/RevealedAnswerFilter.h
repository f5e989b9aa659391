#pragma once
// The text of a streaming answer under a note as the chat shows it: memory
// blocks held back, and whether one has begun (then the saving line shows).
#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"

#include <QtQml/qqmlregistration.h>

class RevealedAnswerFilter : public RevealedAnswerText
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool holdsBlocks READ holdsMemoryBlocks NOTIFY holdsBlocksChanged)
public:
    explicit RevealedAnswerFilter(QObject *parent = nullptr) : RevealedAnswerText(parent)
    {
        connect(this, &RevealedAnswerText::holdsMemoryBlocksChanged, this, &RevealedAnswerFilter::holdsBlocksChanged);
    }

signals:
    void holdsBlocksChanged();
};
