#include "oru/App/ChatWindowHost.h"

#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/App/AppServices.h"
#include "oru/App/HistoryErrandsLive.h"
#include "oru/App/OpenConversationHub.h"
#include "oru/App/OpenMemoryHub.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QQuickWindow>

#include <algorithm>

namespace {
const QString kNewConversationTitle = QStringLiteral("New conversation");
}

ChatWindowHost::ChatWindowHost(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tab(RootSidebar::storedTab(UserDefaults::standard()))
{
    m_previewRefresh.setSingleShot(true);
    m_reopenWaitLimit.setSingleShot(true);
    m_reopenWaitLimit.setInterval(kReopenWaitLimit);
    connect(&m_reopenWaitLimit, &QTimer::timeout, this, &ChatWindowHost::endReopenWait);
    m_previewRefresh.setInterval(kPreviewRefreshInterval);
    connect(&m_previewRefresh, &QTimer::timeout, this, &ChatWindowHost::refreshConversations);
    m_memoryWelcome = new MemoryWelcomeModel(MemoryStore::shared(), MemoryLock::shared(), UserDefaults::standard(),
                                             MemoryFolderMoves::shared(), {}, this);
    connect(&m_services, &AppServices::storeChanged, this, &ChatWindowHost::storeChanged);
    connect(&ComposerFillHub::shared(), &ComposerFillHub::fillComposer, this, &ChatWindowHost::composerFillPosted);
    connect(&OpenConversationHub::shared(), &OpenConversationHub::openConversation, this,
            &ChatWindowHost::openConversationPosted);
    connect(&OpenConversationHub::shared(), &OpenConversationHub::openErrand, this, &ChatWindowHost::showErrand);
    // The title and the stop action follow whichever of chat and pane shows.
    connect(this, &ChatWindowHost::chatViewChanged, this, [this] {
        disconnect(m_viewTitleConnection);
        disconnect(m_viewStopConnection);
        if (m_view) {
            m_viewTitleConnection =
                connect(m_view, &ChatViewModel::titleChanged, this, &ChatWindowHost::windowTitleChanged);
            m_viewStopConnection =
                connect(m_view, &ChatViewModel::errandStateChanged, this, &ChatWindowHost::stopTaskChanged);
        }
        emit windowTitleChanged();
        emit stopTaskChanged();
    });
    // The View menu's Open Memory: the sidebar shows Memory (already shown: nothing changes).
    connect(&OpenMemoryHub::shared(), &OpenMemoryHub::openMemory, this,
            [this] { setSidebarTab(SidebarTab::memory); });
    // A saved note's line asks for that note: Memory shows, with the title
    // selected even when no note has it (the list then shows nothing selected).
    connect(&MemoryNotices::shared(), &MemoryNotices::openMemoryNote, this, [this](const QString &title) {
        setSidebarTab(SidebarTab::memory);
        if (m_selectedMemoryNote != title) {
            m_selectedMemoryNote = title;
            emit selectedMemoryNoteChanged();
        }
        if (m_memoryTab)
            m_memoryTab->select(title);
    });
    for (const auto change : {&MemoryLock::unlockedThisLaunchChanged, &MemoryLock::askingChanged,
                              &MemoryLock::failureChanged})
        connect(&MemoryLock::shared(), change, this, &ChatWindowHost::memoryLockedChanged);
    UserDefaults::standard().observe(MemoryLock::kLockSettingKey, this, [this] { emit memoryLockedChanged(); });
    // Before the first chat view is made: it asks for its errand strip as it is made.
    installErrandViews();
    // A conversation to reopen shows once the store is open; the start screen
    // meanwhile would be made and drawn only to vanish.
    if (m_services.storeOpening() && CurrentConversation::rememberedId()) {
        m_awaitingReopen = true;
        m_reopenWaitLimit.start();
    }
    storeChanged();
    makeSkillsWhenShown();
}

void ChatWindowHost::installErrandViews()
{
    TaskRunners *runners = m_services.taskRunners();
    if (!runners)
        return; // the chat keeps its plain errand lines
    const QPointer<ChatWindowHost> self(this);
    const ErrandPaneServices pane = m_services.errandPaneServices([self](const QString &sentence) {
        if (self)
            self->tell(sentence);
    });
    // Errand answers in a conversation act through what the errand pane
    // acts through, so a result is remembered, shared and reported alike.
    ErrandChatViewsServices views;
    views.runners = runners;
    views.deliveries = {runners->store(), pane.deliveryDesktop};
    views.sheet.deliveries = views.deliveries;
    views.disclosure.undo = pane.capsuleUndo;
    views.disclosure.sheet = views.sheet;
    views.result = TaskResultCardServices::from(pane.actions, pane.report, views.deliveries);
    views.offerFile = pane.offerFile;
    views.tell = pane.tell;
    installErrandChatViews(std::move(views));
    m_installedErrandViews = true;
}

ChatWindowHost::~ChatWindowHost()
{
    if (m_installedErrandViews)
        uninstallErrandChatViews();
    if (m_view) {
        m_view->opening()->close();
        delete m_view;
    }
}

void ChatWindowHost::closeChat()
{
    closeErrandPane(false);
    // The window's items may still read the view and the sidebar until they go.
    if (m_sidebar) {
        disconnect(m_sidebar, nullptr, this, nullptr);
        m_sidebar->deleteLater();
        m_sidebar = nullptr;
        if (m_projects)
            m_projects->deleteLater();
        m_projects = nullptr;
        emit sidebarChanged();
    }
    closeShownConversation();
}

ModelContext *ChatWindowHost::context() const
{
    const auto container = m_services.container();
    return container ? &container->mainContext() : nullptr;
}

void ChatWindowHost::waitForFirstFrame(QQuickWindow *window)
{
    if (!window || m_view || m_waitingForFrame)
        return;
    m_waitingForFrame = true;
    emit startScreenChanged();
    // Some render loops swap on their own thread: the wait ends on this one.
    connect(window, &QQuickWindow::frameSwapped, this, &ChatWindowHost::firstFrameShown,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    connect(window, &QObject::destroyed, this, &ChatWindowHost::firstFrameShown, Qt::SingleShotConnection);
    QTimer::singleShot(kFirstFrameWaitLimit, this, &ChatWindowHost::firstFrameShown);
}

void ChatWindowHost::firstFrameShown()
{
    if (!m_waitingForFrame)
        return;
    m_waitingForFrame = false;
    // The column shows only now: the conversation to reopen is waited for
    // from here on, however long the window took to draw.
    if (m_awaitingReopen)
        m_reopenWaitLimit.start();
    storeChanged();
}

void ChatWindowHost::endReopenWait()
{
    if (!m_awaitingReopen)
        return;
    m_awaitingReopen = false;
    if (showsStartScreen())
        emit startScreenChanged();
}

void ChatWindowHost::storeChanged()
{
    // Open or failed, the store's opening has ended: what shows next is
    // decided below (a store that failed shows the start screen). Said by
    // the paths below, not here: said before the chat is made, the start
    // screen would seem due meanwhile.
    if (!m_services.storeOpening())
        m_awaitingReopen = false;
    // While the launch waits for the first frame the start screen is hidden;
    // the end of the wait brings this news again.
    if (m_waitingForFrame)
        return;
    if (m_memoryTab)
        m_memoryTab->setContext(context());
    // Whether the start screen can start a chat follows the store. Said
    // where no chat is shown next: the chat shown says it itself, and said
    // before it, the start screen would seem due while the chat is made.
    if (!context()) {
        emit startScreenChanged();
        return;
    }
    // A conversation asked for while the launch waited for the first frame
    // is already shown; the sidebar still has to be made.
    makeSidebar();
    if (m_view) {
        emit startScreenChanged();
        return;
    }
    // A text waiting for the composer needs the History tab's chat to land in.
    if (ChatViewModel::pendingFill().has_value())
        setSidebarTab(SidebarTab::chats);
    auto conversation = CurrentConversation::restore(*context(), QDateTime::currentDateTimeUtc());
    // An errand opened before the store was ready (from a notice) stays in front.
    show(conversation ? conversation : emptyConversation(), ErrandPaneOnShow::keep);
}

void ChatWindowHost::makeSidebar()
{
    if (m_sidebar)
        return;
    m_sidebar = new HistorySidebarModel(context(), this);
    // The errands of no conversation are listed among the conversations.
    if (TaskRunners *runners = m_services.taskRunners()) {
        const QPointer<ChatWindowHost> self(this);
        m_sidebar->setErrands(std::make_shared<HistoryErrandsLive>(*runners, [self](const QString &sentence) {
            if (self)
                self->tell(sentence);
        }));
    }
    m_sidebar->setQuery(m_search);
    connect(m_sidebar, &HistorySidebarModel::selectionChanged, this, &ChatWindowHost::sidebarSelectionChanged);
    // The chat of a conversation being deleted goes first: its views would
    // otherwise read the records as they are taken away under them.
    connect(m_sidebar, &HistorySidebarModel::aboutToDelete, this, [this](const QUuid &id) {
        if (m_view && m_view->conversationId() == id)
            closeShownConversation();
    });
    m_projects = new ProjectsSection(context(), this);
    connect(m_projects, &ProjectsSection::newChatRequested, this,
            [this](const QUuid &project) { startNewConversation(project); });
    m_projects->refreshStatusesLater();
    // Saves may come from worker contexts: the list is rebuilt on this thread.
    connect(m_services.container().get(), &ModelContainer::didSave, this, &ChatWindowHost::storeSaved,
            Qt::QueuedConnection);
    // The picture lens keeps its own conversation out of the history.
    m_sidebar->followStore({Conversation::lensID()});
    refreshConversations();
    emit sidebarChanged();
}

void ChatWindowHost::storeSaved(quintptr sourceContext, const ModelChangeSet &changes)
{
    Q_UNUSED(sourceContext);
    const QString conversations = QLatin1String(Conversation::kEntityName);
    const QString messages = QLatin1String(Message::kEntityName);
    const bool listChanged = changes.inserted.contains(conversations) || changes.updated.contains(conversations)
                             || changes.deleted.contains(conversations) || changes.inserted.contains(messages)
                             || changes.deleted.contains(messages);
    if (listChanged)
        scheduleRefresh();
    else if (!changes.isEmpty() && !m_previewRefresh.isActive())
        m_previewRefresh.start();
}

void ChatWindowHost::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &ChatWindowHost::refreshConversations, Qt::QueuedConnection);
}

void ChatWindowHost::refreshConversations()
{
    m_refreshQueued = false;
    m_previewRefresh.stop();
    if (!m_sidebar || !context())
        return;
    // The sidebar reads the store itself (a long history on a thread of its own).
    m_sidebar->reload();
    if (m_projects)
        m_projects->reload();
    if (m_view) {
        const QUuid shown = m_view->conversationId();
        bool stillThere = shown != Conversation::lensID();
        try {
            stillThere = stillThere
                         && context()->fetchCount(FetchDescriptor<Conversation>(Conversation::predicateForID(shown))) > 0;
        } catch (const std::exception &error) {
            qCWarning(ORU_LOG_APP("app")) << "the shown conversation could not be looked up:" << error.what()
                                             << "- it stays shown";
        }
        if (!stillThere)
            closeShownConversation();
    }
}

void ChatWindowHost::closeShownConversation()
{
    if (!m_view)
        return;
    m_view->opening()->close();
    m_view->deleteLater();
    m_view = nullptr;
    emit chatViewChanged();
    emit startScreenChanged();
}

QString ChatWindowHost::startGreeting() const
{
    return StoreContainer::greetingForTimeOfDay();
}

void ChatWindowHost::sidebarSelectionChanged()
{
    const auto chosen = m_sidebar->selection();
    if (!chosen)
        return;
    if (m_view && m_view->conversationId() == *chosen) {
        closeErrandPane();
        return;
    }
    // An errand of no conversation is listed by its own id: its pane shows.
    if (!showConversation(*chosen) && isStoredErrand(*chosen))
        showErrand(*chosen);
}

bool ChatWindowHost::isStoredErrand(const QUuid &id) const
{
    TaskRunners *runners = m_services.taskRunners();
    TaskStore *store = runners ? runners->store() : nullptr;
    return store && store->task(id).has_value();
}

void ChatWindowHost::showErrand(const QUuid &id)
{
    setSidebarTab(SidebarTab::chats);
    if (m_sidebar && m_sidebar->selection() != id)
        m_sidebar->setSelection(id);
    if (m_errandPane && m_errandPane->id() == id)
        return;
    TaskRunners *runners = m_services.taskRunners();
    if (!runners) {
        qCWarning(ORU_LOG_APP("app")) << "an errand was asked for without an errand registry; the chat stays";
        return;
    }
    const QPointer<ChatWindowHost> self(this);
    ErrandPaneServices services = m_services.errandPaneServices([self](const QString &sentence) {
        if (self)
            self->tell(sentence);
    });
    // The old pane may still be read by the items it built until they go.
    if (m_errandPane)
        m_errandPane->deleteLater();
    m_errandPane = new TaskDetail(*runners, id, std::move(services), this);
    connect(m_errandPane, &TaskDetail::windowTitleChanged, this, &ChatWindowHost::windowTitleChanged);
    connect(m_errandPane, &TaskDetail::stopTaskChanged, this, &ChatWindowHost::stopTaskChanged);
    emit errandPaneChanged();
    emit startScreenChanged();
    emit windowTitleChanged();
    emit stopTaskChanged();
}

void ChatWindowHost::closeErrandPane(bool selectChat)
{
    if (!m_errandPane)
        return;
    m_errandPane->deleteLater();
    m_errandPane = nullptr;
    if (selectChat && m_sidebar && m_view)
        m_sidebar->setSelection(m_view->conversationId());
    emit errandPaneChanged();
    emit startScreenChanged();
    emit windowTitleChanged();
    emit stopTaskChanged();
}

QUrl ChatWindowHost::errandPaneUrl()
{
    return errandComponentUrl(QStringLiteral("ErrandPane"));
}

QString ChatWindowHost::windowTitle() const
{
    if (m_errandPane) {
        const QString title = m_errandPane->windowTitle();
        const QString subtitle = m_errandPane->windowSubtitle();
        if (title.isEmpty() && subtitle.isEmpty())
            return QStringLiteral("O.ru");
        if (title.isEmpty() || subtitle.isEmpty())
            return title.isEmpty() ? subtitle : title;
        return title + QStringLiteral(" \u2014 ") + subtitle;
    }
    if (m_view && !m_view->title().isEmpty())
        return m_view->title();
    return QStringLiteral("O.ru");
}

std::function<void()> ChatWindowHost::stopTask() const
{
    if (m_errandPane)
        return m_errandPane->stopTask();
    if (!m_view || !m_view->canStopErrand())
        return {};
    // The view may be replaced before the command runs: the action stops
    // only the errand of the view it was made for, and only while it still
    // can be stopped.
    return [view = QPointer<ChatViewModel>(m_view)] {
        if (view && view->canStopErrand())
            view->stopErrand();
    };
}

void ChatWindowHost::tell(const QString &sentence)
{
    if (sentence.isEmpty() || sentence == m_told)
        return;
    m_told = sentence;
    emit toldChanged();
}

void ChatWindowHost::dismissTold()
{
    if (m_told.isEmpty())
        return;
    m_told.clear();
    emit toldChanged();
}

void ChatWindowHost::newChat()
{
    startNewConversation(std::nullopt);
}

void ChatWindowHost::startNewConversation(const std::optional<QUuid> &project)
{
    setSidebarTab(SidebarTab::chats);
    closeErrandPane();
    if (!context())
        return;
    const auto conversation = emptyConversation(project);
    // Already showing the reusable one: nothing new to open.
    if (m_view && m_view->conversationId() == conversation->id())
        return;
    show(conversation);
}

void ChatWindowHost::setSidebarTab(SidebarTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    RootSidebar::storeTab(tab, UserDefaults::standard());
    makeSkillsWhenShown();
    emit sidebarTabChanged();
    emit startScreenChanged();
}

bool ChatWindowHost::memoryLocked() const
{
    return MemoryLock::lockSettingOn(UserDefaults::standard()) && !MemoryLock::shared().unlockedThisLaunch();
}

bool ChatWindowHost::unlockingMemory() const
{
    return MemoryLock::shared().asking();
}

QString ChatWindowHost::memoryLockFailure() const
{
    return MemoryLock::shared().failureText();
}

QString ChatWindowHost::memoryLockDetail() const
{
    return MemoryLock::shared().failureDetail();
}

void ChatWindowHost::unlockMemory()
{
    MemoryLock::shared().unlock();
}

void ChatWindowHost::makeSkillsWhenShown()
{
    if (!showsMemory() || m_skills.model)
        return;
    m_skills = MemorySkillsViews::make(this);
    m_memoryTab = new MemoryTabModel(MemoryStore::shared(), MemoryLock::shared(), UserDefaults::standard(), this);
    m_memoryTab->setContext(context());
    m_memoryTab->setQuery(m_search);
    m_memoryTab->select(m_selectedMemoryNote);
    m_memoryTab->onOpenConversation = [](const QUuid &id) { OpenConversationHub::post(id); };
    // The kept line's "Change" opens Settings, which shows its Memory pane.
    m_memoryTab->sidebar()->kept()->openSettings = [this] { emit settingsRequested(); };
    // The desktop has no share sheet: the note's file is shown in its folder,
    // from where the person can send it on.
    m_memoryTab->onShare = [](const QString &path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    };
    emit skillsChanged();
}

void ChatWindowHost::setSidebarTabRaw(const QString &raw)
{
    if (!RootSidebar::allRaw().contains(raw))
        return;
    setSidebarTab(RootSidebar::tabFromRaw(raw));
}

QVariantList ChatWindowHost::sidebarTabs() const
{
    QVariantList tabs;
    for (const QString &raw : RootSidebar::allRaw()) {
        tabs.append(QVariantMap{{QStringLiteral("raw"), raw},
                                {QStringLiteral("title"), RootSidebar::title(RootSidebar::tabFromRaw(raw))}});
    }
    return tabs;
}

void ChatWindowHost::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    // One search text for both tabs.
    if (m_sidebar)
        m_sidebar->setQuery(text);
    if (m_memoryTab)
        m_memoryTab->setQuery(text);
    emit searchChanged();
}

void ChatWindowHost::prepareSearch()
{
    if (m_sidebar)
        m_sidebar->prepareSearch();
}

bool ChatWindowHost::showsListedConversation() const
{
    if (!m_view || !context())
        return false;
    return !context()->fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(m_view->conversationId()))).isEmpty();
}

void ChatWindowHost::composerFillPosted()
{
    setSidebarTab(SidebarTab::chats);
    if (!showsListedConversation())
        startNewConversation(std::nullopt);
}

void ChatWindowHost::openConversationPosted(const QUuid &id)
{
    setSidebarTab(SidebarTab::chats);
    if (showConversation(id))
        return;
    // The errand line of the status menu names an errand of no conversation
    // by the errand's own id.
    if (isStoredErrand(id)) {
        showErrand(id);
        return;
    }
    qCInfo(ORU_LOG_APP("app")) << "A conversation to open is not in the store; the window keeps what it shows";
}

bool ChatWindowHost::showConversation(const QUuid &id)
{
    if (!context())
        return false;
    const auto found = context()->fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(id)));
    if (found.isEmpty())
        return false;
    show(found.first());
    return true;
}

std::shared_ptr<Conversation> ChatWindowHost::emptyConversation(const std::optional<QUuid> &project)
{
    // The newest untouched "New conversation" of the same project is reused;
    // one renamed, asked in, or of another project is not.
    const auto all = context()->fetch(FetchDescriptor<Conversation>(
        ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
    for (const auto &candidate : all) {
        if (candidate->id() != Conversation::lensID() && candidate->title() == kNewConversationTitle
            && candidate->projectId() == project && candidate->messages().isEmpty())
            return candidate;
    }
    auto conversation = Conversation::create(kNewConversationTitle, QUuid::createUuid());
    conversation->setProjectId(project);
    context()->insert(conversation);
    // An unsaved record still opens: the chat saves it with its first question.
    if (!context()->trySave())
        qCWarning(ORU_LOG_APP("app")) << "Saving a new conversation failed; it is shown unsaved";
    return conversation;
}

void ChatWindowHost::show(const std::shared_ptr<Conversation> &conversation, ErrandPaneOnShow pane)
{
    // Kept: the chat is made behind the errand pane, which stays in front and selected.
    const bool keepPane = pane == ErrandPaneOnShow::keep && m_errandPane;
    if (!keepPane) {
        const bool paneWasShown = m_errandPane != nullptr;
        closeErrandPane(false);
        if (paneWasShown && m_view && m_view->conversationId() == conversation->id()) {
            // Already shown behind the errand pane: the same view comes back.
            if (m_sidebar)
                m_sidebar->setSelection(conversation->id());
            return;
        }
    }
    if (m_view) {
        m_view->opening()->close();
        m_view->deleteLater();
    }
    m_view = new ChatViewModel(conversation, *context(), this);
    connect(m_view->toolbar(), &ChatToolbar::settingsRequested, this, &ChatWindowHost::settingsRequested);
    CurrentConversation::store(conversation->id());
    if (m_sidebar)
        m_sidebar->setSelection(keepPane ? m_errandPane->id() : conversation->id());
    // The session, and with it the transcript's rows, exists before the chat
    // view's items are made: they are made once, with the conversation in
    // them, instead of empty and then again for every row and state.
    m_view->opening()->prepareSession();
    emit chatViewChanged();
    emit startScreenChanged();
    m_view->opening()->open();
}
