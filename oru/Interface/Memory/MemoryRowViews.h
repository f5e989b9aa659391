#pragma once
// The memory lines and cards a chat message row hosts: the line that tells
// which notes and earlier conversations an answer used, and the memory cards
// under a finished answer. Installed behind the chat window's memory-views
// interface at start.
#include "oru/Interface/ChatWindow/Rows/MessageRowMemoryViews.h"

class MemoryRowViews : public MessageRowMemoryViews
{
public:
    MemoryRowViews();

    bool showsUsedLine(const Message &answer) const override;
    QUrl usedLineComponent() const override;
    bool showsAnswerCards(const Message &answer) const override;
    QUrl answerCardsComponent() const override;
};
