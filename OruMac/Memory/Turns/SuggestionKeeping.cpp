#include "OruMac/Memory/Turns/SuggestionKeeping.h"

#include "OruMac/Platform/Async.h"

#include <QCoreApplication>

void SuggestionKeeping::stopSettling(const QUuid &messageId)
{
    SuggestionSettling::shared().remove(messageId);
}

SuggestionSettling &SuggestionSettling::shared()
{
    static SuggestionSettling *const settling = [] {
        auto *made = new SuggestionSettling;
        // The marks belong to the interface thread, whichever thread asked first.
        if (auto *app = QCoreApplication::instance(); app && made->thread() != app->thread())
            made->moveToThread(app->thread());
        return made;
    }();
    return *settling;
}

bool SuggestionSettling::insert(const QUuid &messageId)
{
    assertMainThread("SuggestionSettling::insert");
    if (m_ids.contains(messageId))
        return false;
    m_ids.insert(messageId);
    emit changed();
    return true;
}

void SuggestionSettling::remove(const QUuid &messageId)
{
    assertMainThread("SuggestionSettling::remove");
    if (m_ids.remove(messageId))
        emit changed();
}
