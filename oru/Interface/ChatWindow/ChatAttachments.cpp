/*
 * Takes in files and folders for a chat and attaches them through WorkspaceItem. Files are
 * attached at once, while folders wait in a queue kept in the view model, whose front is the
 * folder being asked about. Agreeing attaches that folder; advancing removes it and opens the next
 * question a turn of the event loop later. Refused attachments and picker failures become the view
 * model's workspace error, which the alert shows.
 */
#include "oru/Interface/ChatWindow/ChatAttachments.h"

#include "oru/Chat/WorkspaceItem.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

// Whether the address names a folder. An address whose kind cannot be read
// (not a local file, nothing there) counts as a file; attaching it then says
// what went wrong.
bool isFolder(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    return info.exists() && info.isDir();
}

} // namespace

ChatAttachments::ChatAttachments(ChatViewModel &view, QObject *parent) : QObject(parent), m_view(view)
{
    connect(&m_view, &ChatViewModel::trustAskChanged, this, &ChatAttachments::trustChanged);
    connect(&m_view, &ChatViewModel::workspaceErrorChanged, this, &ChatAttachments::alertChanged);
}

bool ChatAttachments::attach(const QUrl &url)
{
    try {
        WorkspaceItem::attach(url, m_view.conversationId(), m_view.context());
    } catch (const WorkspaceError &error) {
        qCInfo(ORU_LOG_APP("chat-window")) << "an attachment was refused:" << int(error.kind())
                                           << "- the person is told in the attachment alert";
        m_view.setWorkspaceError(error.errorDescription());
        return false;
    }
    // Reached only after a successful attach, so a refusal leaves the revision as it was.
    m_view.bumpWorkspaceRevision();
    return true;
}

bool ChatAttachments::addItems(const QList<QUrl> &urls)
{
    bool taken = false;
    bool queued = false;
    for (const QUrl &url : urls) {
        if (isFolder(url)) {
            m_view.trustQueueRef().append(url);
            queued = true;
            // A folder counts as taken once queued, before the person has agreed to it.
            taken = true;
        } else if (attach(url)) {
            taken = true;
        }
    }
    if (queued)
        emit m_view.trustQueueChanged();
    // An open question is left alone. Dropping folders A and B asks about A, and B waits for
    // advanceTrustQueue().
    if (!m_view.trustAsk() && !m_view.trustQueue().isEmpty())
        m_view.setTrustAsk(m_view.trustQueue().first());
    return taken;
}

bool ChatAttachments::drop(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    return addItems(urls);
}

void ChatAttachments::trustFolder()
{
    if (const auto folder = m_view.trustAsk())
        attach(*folder);
    // Advances even if attaching failed, so a refused folder does not block those behind it.
    advanceTrustQueue();
}

void ChatAttachments::advanceTrustQueue()
{
    if (!m_view.trustQueue().isEmpty()) {
        m_view.trustQueueRef().removeFirst();
        emit m_view.trustQueueChanged();
    }
    m_view.setTrustAsk(std::nullopt);
    // The next question waits a turn so the closing alert is gone before the next one opens.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the queue may have changed before this queued call runs.
            if (!m_view.trustQueue().isEmpty())
                m_view.setTrustAsk(m_view.trustQueue().first());
        },
        Qt::QueuedConnection);
}

void ChatAttachments::trustAlertDismissed()
{
    // Closes the question without touching the queue; removing the folder is left to
    // advanceTrustQueue().
    m_view.setTrustAsk(std::nullopt);
}

void ChatAttachments::handleImport(const ImportResult &result)
{
    if (const auto *urls = std::get_if<QList<QUrl>>(&result)) {
        addItems(*urls);
        return;
    }
    const auto &failure = std::get<ImportFailure>(result);
    // Backing out of the picker is a choice and not an error, so no alert is raised.
    if (failure.code == kUserCancelledCode)
        return;
    qCInfo(ORU_LOG_APP("chat-window")) << "a picker failed with code" << failure.code
                                       << "- the person is told in the attachment alert";
    m_view.setWorkspaceError(failure.description);
}

void ChatAttachments::dismissAlert()
{
    if (m_view.hasWorkspaceError())
        m_view.clearWorkspaceError();
}

bool ChatAttachments::showsTrustAlert() const
{
    return m_view.trustAsk().has_value();
}

QString ChatAttachments::trustTitle() const
{
    const auto &folder = m_view.trustAsk();
    // cleanPath() drops a trailing slash, which would otherwise leave the file name empty:
    // "/home/docs/" gives "docs". The root "/" still has no name, so its path is shown instead.
    QString name = folder ? QFileInfo(QDir::cleanPath(folder->path())).fileName() : QString();
    if (folder && name.isEmpty())
        name = folder->path();
    if (!folder)
        name = QStringLiteral("this folder");
    return QStringLiteral("Do you trust “") + name + QStringLiteral("”?");
}

QString ChatAttachments::trustMessage()
{
    return QStringLiteral("O.ru will read files in this folder to answer you in this chat. It never writes "
                          "anything, and access washes away with the chat.");
}

bool ChatAttachments::showsAlert() const
{
    return m_view.hasWorkspaceError();
}

QString ChatAttachments::alertMessage() const
{
    const auto &text = m_view.workspaceErrorText();
    return text ? *text : QStringLiteral("Try choosing the item again.");
}
