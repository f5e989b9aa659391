#pragma once
// What the chat window asks of the errand screens to draw an errand inside a
// conversation: the errand turn that stands in place of an assistant message
// carrying an errand id, and the live strip of the conversation's latest
// errand under the transcript.
//
// The errand screens sit above the chat window, so they install their views
// behind this interface (ChatErrandViews::install) at start. Each view is a
// model object and the address of the QML component that draws it; the
// component takes the model through its required property `errand`.
//
// With nothing installed (or a view the errand side declines to make) the
// chat window keeps its own plain look: a card saying "Errand turn", and a
// strip with the errand's title. Main thread.
#include "oru/Platform/ServiceSlot.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <utility>

class Message;

// One errand view for the chat window: `model` is owned by the parent the
// chat window handed over; both members empty mean "draw the plain look".
struct ChatErrandView
{
    QPointer<QObject> model;
    QUrl component;

    bool present() const { return model && component.isValid(); }
};

class ChatErrandViews
{
public:
    virtual ~ChatErrandViews() = default;

    // The errand turn of `message` (an assistant message with an errand id),
    // made as a child of `parent`; the chat window keeps it while the
    // message's line lives. `addCredits` opens this chat's top-up.
    virtual ChatErrandView turnView(const std::shared_ptr<Message> &message, std::function<void()> addCredits,
                                    QObject *parent)
    {
        Q_UNUSED(message);
        Q_UNUSED(addCredits);
        Q_UNUSED(parent);
        return {};
    }

    // The strip of the conversation's latest errand, made once per chat view
    // as a child of `parent`. It follows whichever errand is the latest one
    // from then on; the chat window decides when it shows.
    virtual ChatErrandView stripView(const QUuid &conversationId, QObject *parent)
    {
        Q_UNUSED(conversationId);
        Q_UNUSED(parent);
        return {};
    }

    static std::shared_ptr<ChatErrandViews> shared() { return InterfaceSlot<ChatErrandViews>::get(); }
    // Replaces the views (nullptr restores the plain look for views made from now on).
    static void install(std::shared_ptr<ChatErrandViews> views)
    {
        InterfaceSlot<ChatErrandViews>::install(std::move(views));
    }
};
