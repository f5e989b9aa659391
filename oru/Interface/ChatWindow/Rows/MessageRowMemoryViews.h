#pragma once
// The memory lines and cards a message row hosts but does not draw itself:
// the line that tells which notes and conversations an answer used, and the
// memory cards under a finished answer (its kept notes and suggestion).
//
// Replaceable: the memory views install their own object (install); each
// entry answers whether it has something for the answer and the QML
// component that draws it (given the answer as its `message` property).
// With nothing installed there is nothing there: neither shows and the row
// leaves no space for them.
#include "oru/Platform/ServiceSlot.h"

#include <QUrl>

#include <memory>
#include <utility>

class Message;

class MessageRowMemoryViews
{
public:
    virtual ~MessageRowMemoryViews() = default;

    virtual bool showsUsedLine(const Message &answer) const
    {
        Q_UNUSED(answer);
        return false;
    }
    virtual QUrl usedLineComponent() const { return {}; }

    virtual bool showsAnswerCards(const Message &answer) const
    {
        Q_UNUSED(answer);
        return false;
    }
    virtual QUrl answerCardsComponent() const { return {}; }

    static std::shared_ptr<MessageRowMemoryViews> shared() { return InterfaceSlot<MessageRowMemoryViews>::get(); }
    // Replaces the memory views; nullptr restores "nothing there".
    static void install(std::shared_ptr<MessageRowMemoryViews> views)
    {
        InterfaceSlot<MessageRowMemoryViews>::install(std::move(views));
    }
};
