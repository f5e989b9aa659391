#include "oru/Interface/Errand/ErrandFeedStore.h"

ErrandFeedStore::ErrandFeedStore(QObject *parent) : QObject(parent) {}

ErrandFeedStore &ErrandFeedStore::shared()
{
    static ErrandFeedStore *feed = new ErrandFeedStore;
    return *feed;
}

void ErrandFeedStore::setAsks(QStringList asks)
{
    if (asks == m_asks)
        return;
    m_asks = std::move(asks);
    emit feedChanged();
}
