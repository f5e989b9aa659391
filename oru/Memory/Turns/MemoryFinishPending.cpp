// The sweep over every answer whose memory work is still pending: run at
// launch, so work a quit or a crash cut off is finished, and after every
// change of the notes store's revision (see MemoryRevisionWatch.h).
#include "oru/Memory/Turns/MemoryApplyAnswer.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

namespace {

const QLoggingCategory &memoryFinishPendingLog()
{
    return ORU_LOG_APP("memory.sweep");
}

} // namespace

namespace MemoryApply {

QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<MemoryStore> store,
                                        UserDefaults *settings)
{
    if (!settings)
        settings = &UserDefaults::standard();
    // The generation the whole run belongs to: a wash during the run ends it.
    const qint64 generation = store->washGeneration();
    QList<std::shared_ptr<Message>> pending;
    try {
        pending = context.fetch(FetchDescriptor<Message>(Message::Key::memoryPending == true));
    } catch (const std::exception &failure) {
        qCWarning(memoryFinishPendingLog()) << "the answers with pending memory work could not be read:" << failure.what()
                         << "- they are looked at again after the next change of the notes";
        co_return;
    }
    for (const std::shared_ptr<Message> &message : std::as_const(pending)) {
        if (store->washGeneration() != generation) {
            qCInfo(memoryFinishPendingLog()) << "Memory was washed during the sweep - the remaining answers are left alone";
            co_return;
        }
        if (message->isDeleted() || !message->modelContext())
            continue;
        const QUuid id = message->id();
        // A card action on this answer running now keeps its deletes to itself.
        if (joinBusyCards(id)) {
            co_await retryMessageBlocks(store, message);
            leaveBusyCards(id);
        }
        switch (message->status().value_or(MessageStatus::Done)) {
        case MessageStatus::Done:
            co_await applyAnswer(message, store, settings, generation);
            break;
        case MessageStatus::Error:
            co_await MessageMemory::settleUnfinishedMemoryPlanChecked(message, store);
            if (ModelContext *own = message->modelContext(); own && !own->trySave())
                qCWarning(memoryFinishPendingLog()) << "an errored answer's closed plan could not be saved - it is saved later";
            break;
        case MessageStatus::Streaming:
        case MessageStatus::Queued:
            break; // its own end settles it
        }
    }
}

} // namespace MemoryApply
