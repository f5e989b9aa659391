#include "oru/Interface/ChatWindow/History/HistoryRowItem.h"

HistoryRowItem::HistoryRowItem(QQuickItem *parent)
    : QQuickItem(parent)
{
}
