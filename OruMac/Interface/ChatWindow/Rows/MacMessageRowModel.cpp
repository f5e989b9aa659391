#include "OruMac/Interface/ChatWindow/Rows/MacMessageRowModel.h"

#include "OruMac/Chat/Message.h"

MacMessageRowModel::MacMessageRowModel(std::shared_ptr<Message> message, MessageRowCallbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_callbacks(std::move(callbacks))
{
}

MacMessageRowModel::~MacMessageRowModel() = default;
