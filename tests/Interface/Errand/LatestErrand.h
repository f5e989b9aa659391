#pragma once
// The conversation's latest errand for a chat window under test, as the
// application hands it over from the chat's errand side.
#include "oru/Errands/Chat/ErrandChat.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"

#include <memory>
#include <optional>
#include <utility>

namespace ErrandChatTest {

class LatestErrand : public ChatErrands
{
public:
    explicit LatestErrand(std::shared_ptr<ErrandChat> chat) : m_chat(std::move(chat)) {}
    std::optional<OruTask> latestTask(const QUuid &conversationId) const override
    {
        return m_chat->latestTask(conversationId);
    }

private:
    std::shared_ptr<ErrandChat> m_chat;
};

} // namespace ErrandChatTest
