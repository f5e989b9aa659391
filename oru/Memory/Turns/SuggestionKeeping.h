#pragma once
// What the memory turns use of the keeping of an answer's suggested note:
// the automatic keep after an answer's blocks were applied, and resuming the
// write of a suggestion that was kept.
//
// Replaceable: the suggestions install their own object (install); tests
// install fakes. With nothing installed no suggestion is ever kept on its
// own and a kept suggestion is never written: the suggestion record of an
// answer stays as it is. Interface thread.
#include "oru/Platform/ServiceSlot.h"

#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <utility>

class Message;
class MemoryStore;
class UserDefaults;

class SuggestionKeeping
{
public:
    virtual ~SuggestionKeeping() = default;

    // Resumes the write of a suggestion that was kept and whose step is not done.
    virtual QCoro::Task<void> keep(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                   std::shared_ptr<Message> answer)
    {
        Q_UNUSED(store);
        Q_UNUSED(settings);
        Q_UNUSED(answer);
        co_return;
    }
    // The automatic keep after an answer's blocks were applied; true when it
    // recorded the keep.
    virtual QCoro::Task<bool> keepOnItsOwn(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                           std::shared_ptr<Message> answer)
    {
        Q_UNUSED(store);
        Q_UNUSED(settings);
        Q_UNUSED(answer);
        co_return false;
    }

    // The answers whose suggestion is being kept on its own, which the
    // suggestion card reads. startSettling is true when the id was newly
    // added (the caller then owns the entry and stops it). Nothing installed:
    // no answer is ever settling.
    virtual bool startSettling(const QUuid &messageId)
    {
        Q_UNUSED(messageId);
        return false;
    }
    virtual void stopSettling(const QUuid &messageId) { Q_UNUSED(messageId); }

    static std::shared_ptr<SuggestionKeeping> shared() { return InterfaceSlot<SuggestionKeeping>::get(); }
    // Replaces the keeping; nullptr restores "never kept".
    static void install(std::shared_ptr<SuggestionKeeping> keeping)
    {
        InterfaceSlot<SuggestionKeeping>::install(std::move(keeping));
    }
};
