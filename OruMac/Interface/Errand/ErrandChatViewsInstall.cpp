/*
 * Makes the errand views that a chat embeds and installs their factory as the shared
 * ChatErrandViews. Each view is returned as a model together with the address of the QML component
 * that draws it. Installing registers the errand types first, so they are known before the factory
 * can hand out a component; uninstalling puts null in the factory's place.
 */
#include "OruMac/Interface/Errand/ErrandChatViewsInstall.h"

#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/Errand/ErrandChatStrip.h"
#include "OruMac/Interface/Errand/ErrandRegistration.h"
#include "OruMac/Interface/Errand/ErrandTurnView.h"
#include "OruMac/Errands/Runtime/TaskRunners.h"

#include <QPointer>

namespace {

class ErrandChatViews final : public ChatErrandViews
{
public:
    explicit ErrandChatViews(ErrandChatViewsServices services)
        : m_services(std::move(services))
        , m_runners(m_services.runners)
    {
    }

    ChatErrandView turnView(const std::shared_ptr<Message> &message, std::function<void()> addCredits,
                            QObject *parent) override
    {
        // Without a message no model is created, and the caller gets an empty view.
        if (!message)
            return {};
        ErrandTurnView::Services services;
        services.runners = m_runners;
        services.transcript.disclosure = m_services.disclosure;
        services.transcript.result = m_services.result;
        services.transcript.deliveries = m_services.deliveries;
        // The turn's top-up is the chat's own.
        services.addCredits = std::move(addCredits);
        auto *turn = new ErrandTurnView(message, std::move(services), parent);
        return {turn, errandComponentUrl(QStringLiteral("ErrandChatTurn"))};
    }

    ChatErrandView stripView(const QUuid &conversationId, QObject *parent) override
    {
        auto *strip = ErrandStrip::forConversation(m_runners, conversationId, m_services.sheet, parent);
        return {strip, errandComponentUrl(QStringLiteral("ErrandChatStrip"))};
    }

private:
    ErrandChatViewsServices m_services;
    // Must stay declared after m_services: members are initialised in declaration order, and this
    // one is read from m_services.runners. It turns null when the runners are destroyed.
    QPointer<TaskRunners> m_runners;
};

} // namespace

std::shared_ptr<ChatErrandViews> makeErrandChatViews(ErrandChatViewsServices services)
{
    return std::make_shared<ErrandChatViews>(std::move(services));
}

void installErrandChatViews(ErrandChatViewsServices services)
{
    registerErrandTypes();
    ChatErrandViews::install(makeErrandChatViews(std::move(services)));
}

void uninstallErrandChatViews()
{
    ChatErrandViews::install(nullptr);
}
