/*
 * Supplies the chat window with its two errand views: one for a message that carries an errand and
 * one for a conversation's strip. Each view is a model object made under the caller's parent,
 * paired with the address of the QML component that draws it. The services given at installation
 * are copied per view and completed with what depends on the errand, such as the reader of kept
 * results. Installing registers the errand types first and then hands the factory to the chat
 * window.
 */
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"

#include "oru/Chat/Message.h"
#include "oru/Interface/Errand/ErrandActions.h"
#include "oru/Interface/Errand/ErrandChatStrip.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Interface/Errand/ErrandTurnView.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include <QPointer>

namespace {

class ErrandChatViews final : public ChatErrandViews
{
public:
    // The registry pointer is taken from the member because the parameter has already been moved
    // from. This relies on m_services being declared before m_runners.
    explicit ErrandChatViews(ErrandChatViewsServices services)
        : m_services(std::move(services))
        , m_runners(m_services.runners)
    {
    }

    ChatErrandView turnView(const std::shared_ptr<Message> &message, std::function<void()> addCredits,
                            QObject *parent) override
    {
        if (!message)
            return {};
        ErrandTurnView::Services services;
        services.runners = m_runners;
        // Copied before the reader is set below, since a later copy would overwrite it.
        services.transcript.disclosure = m_services.disclosure;
        // A capsule's detail sheet reads the kept results of this turn's errand.
        const QUuid errand = message->taskId() ? QUuid::fromString(*message->taskId()) : QUuid();
        // A message without an errand id, or with one that does not parse, gives a null id, and
        // the reader from the installed services then stays in place.
        if (TaskStore *store = m_services.deliveries.store; store && !errand.isNull())
            services.transcript.disclosure.sheet.readOffloaded =
                TaskStepDetailSheet::diskReader(store->root(), errand);
        services.transcript.result = m_services.result;
        if (!services.transcript.result.share)
            services.transcript.result.share = ErrandActionServices::shareInErrandFolder(
                m_services.deliveries.store, errand, m_services.offerFile, m_services.tell);
        services.transcript.deliveries = m_services.deliveries;
        // The turn's top-up is the chat's own.
        services.addCredits = std::move(addCredits);
        auto *turn = new ErrandTurnView(message, std::move(services), parent);
        return {turn, errandComponentUrl(QStringLiteral("ErrandChatTurn"))};
    }

    ChatErrandView stripView(const QUuid &conversationId, QObject *parent) override
    {
        // A copy, so that the reader set below belongs to this conversation's strip and leaves the
        // shared services unchanged.
        TaskStepDetailSheet::Services sheet = m_services.sheet;
        // The strip follows the conversation's latest errand, so its sheet
        // reads the kept results of whichever errand that is when it reads.
        if (TaskStore *store = m_services.deliveries.store) {
            // The closure holds a guarded registry pointer, the folder and the id by value, so it
            // does not depend on this object when it runs later.
            sheet.readOffloaded = [runners = m_runners, root = store->root(), conversationId](
                                      const QString &path, std::function<void(std::optional<QString>)> done) {
                const std::optional<OruTask> latest = runners ? runners->latestTask(conversationId) : std::nullopt;
                // With no registry or no errand the callback still gets an answer, an empty one,
                // so the caller is not left waiting.
                if (!latest) {
                    done(std::nullopt);
                    return;
                }
                TaskStepDetailSheet::diskReader(root, latest->id)(path, std::move(done));
            };
        }
        auto *strip = ErrandStrip::forConversation(m_runners, conversationId, std::move(sheet), parent);
        return {strip, errandComponentUrl(QStringLiteral("ErrandChatStrip"))};
    }

private:
    ErrandChatViewsServices m_services;
    // Becomes null by itself when the registry is destroyed, which the reader in stripView checks
    // each time it runs.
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
