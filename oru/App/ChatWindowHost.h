#pragma once
// The main window's root view: which conversation it shows, its chat view,
// and the sidebar beside it, with its History and Memory tabs, the search
// text both tabs share, the history list and the projects section above it.
//
// The main window shows exactly one chat view, for one conversation: the one
// it had open at the last run when that is still worth reopening, else an
// empty conversation (an unused empty one is reused, so launching twice does
// not leave two). Choosing another conversation closes the old view (its
// close work runs) and makes a new one; a view never switches conversations.
//
// A new chat reuses the newest conversation still titled "New conversation",
// with no messages and in the same project (or none), so asking again never
// piles up empty chats. Other screens steer the window through the composer
// hand-over (the History tab shows, with a conversation to take the text) and
// the open-conversation request.
//
// An errand chosen in the sidebar (or opened from a notice) shows as the
// errand pane in the detail column instead of the chat: a fresh pane for
// each errand chosen, so nothing of one errand's view state carries over to
// another. The chat view stays as it was behind it and comes back when a
// conversation or a new chat is chosen. While the pane shows, the window's
// title follows the errand.
#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"
#include "oru/App/ProjectsSection.h"
#include "oru/App/RootSidebarTab.h"
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Platform/ModelStore.h"

#include <QVariantList>
#include <optional>

class AppServices;
class QQuickWindow;
class Conversation;
class ModelContext;

class ChatWindowHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")
    Q_PROPERTY(ChatViewModel *chatView READ chatView NOTIFY chatViewChanged)
    Q_PROPERTY(HistorySidebarModel *sidebar READ sidebar NOTIFY sidebarChanged)
    Q_PROPERTY(ProjectsSection *projects READ projects NOTIFY sidebarChanged)
    // "chats" or "memory"; kept across launches.
    Q_PROPERTY(QString sidebarTab READ sidebarTabRaw WRITE setSidebarTabRaw NOTIFY sidebarTabChanged)
    // The picker's segments in order: {raw, title}.
    Q_PROPERTY(QVariantList sidebarTabs READ sidebarTabs CONSTANT)
    Q_PROPERTY(bool showsMemory READ showsMemory NOTIFY sidebarTabChanged)
    // The title of the note Memory is asked to show selected; empty for none.
    Q_PROPERTY(QString selectedMemoryNote READ selectedMemoryNote NOTIFY selectedMemoryNoteChanged)
    // The Memory tab's notes list and detail, made the first time the tab is shown.
    Q_PROPERTY(MemoryTabModel *memoryTab READ memoryTab NOTIFY skillsChanged)
    // The sheet that introduces Memory once the AI-data consent is answered.
    Q_PROPERTY(MemoryWelcomeModel *memoryWelcome READ memoryWelcome CONSTANT)
    // The skills of the Memory tab, made the first time the tab is shown.
    Q_PROPERTY(MemorySkillsSectionModel *skillsSection READ skillsSection NOTIFY skillsChanged)
    Q_PROPERTY(MemorySkillsHostModel *skillsHost READ skillsHost NOTIFY skillsChanged)
    // Memory's lock stands before its skills as before its notes.
    Q_PROPERTY(bool memoryLocked READ memoryLocked NOTIFY memoryLockedChanged)
    Q_PROPERTY(QString memoryLockedText READ memoryLockedText CONSTANT)
    Q_PROPERTY(QString unlockMemoryLabel READ unlockMemoryLabel CONSTANT)
    // While the system asks, the button waits; a refusal says why Memory stayed locked.
    Q_PROPERTY(bool unlockingMemory READ unlockingMemory NOTIFY memoryLockedChanged)
    Q_PROPERTY(QString memoryLockFailure READ memoryLockFailure NOTIFY memoryLockedChanged)
    // Why the lock could not ask, and what to do about it; empty otherwise.
    Q_PROPERTY(QString memoryLockDetail READ memoryLockDetail NOTIFY memoryLockedChanged)
    // The sidebar's search text, shared by both tabs.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY sidebarTabChanged)
    Q_PROPERTY(QString newConversationLabel READ newConversationLabel CONSTANT)
    Q_PROPERTY(QString newConversationTooltip READ newConversationTooltip CONSTANT)
    // The start screen: the detail column when no conversation is shown (the
    // one shown was deleted, the store could not be opened, or it is still
    // opening with no conversation to reopen). Not while the launch waits for
    // the first frame: the conversation to reopen may follow at once, and a
    // blank column is better than a screen gone a frame later. Nor while the
    // store is still opening with a conversation remembered to reopen: that
    // conversation shows next, not the start screen, unless the store fails
    // to open or takes longer than kReopenWaitLimit.
    Q_PROPERTY(bool showsStartScreen READ showsStartScreen NOTIFY startScreenChanged)
    Q_PROPERTY(QString startGreeting READ startGreeting NOTIFY startScreenChanged)
    Q_PROPERTY(QString startLine READ startLine CONSTANT)
    Q_PROPERTY(QString startButtonTitle READ startButtonTitle CONSTANT)
    // False until the store is open: there is nowhere to start a chat yet.
    Q_PROPERTY(bool canStartChat READ canStartChat NOTIFY startScreenChanged)
    // The errand pane shown in place of the chat; null while the chat shows.
    Q_PROPERTY(TaskDetail *errandPane READ errandPane NOTIFY errandPaneChanged)
    // The errand pane's QML file: the window reads it when an errand first shows.
    Q_PROPERTY(QUrl errandPaneUrl READ errandPaneUrl CONSTANT)
    // What the window's title bar says: the errand's title and status word
    // while its pane shows (the title bar has no second line here), else the
    // conversation's title, else the program's name.
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
    // A sentence the window tells the person (a share that failed, …); empty for none.
    Q_PROPERTY(QString told READ told NOTIFY toldChanged)

public:
    // Follows `services`: once its store is open the window's conversation is chosen.
    explicit ChatWindowHost(AppServices &services, QObject *parent = nullptr);
    ~ChatWindowHost() override;

    ChatViewModel *chatView() const { return m_view; }
    // None until the store is open.
    HistorySidebarModel *sidebar() const { return m_sidebar; }
    // None until the store is open.
    ProjectsSection *projects() const { return m_projects; }

    SidebarTab sidebarTabValue() const { return m_tab; }
    void setSidebarTab(SidebarTab tab);
    QString sidebarTabRaw() const { return RootSidebar::toRaw(m_tab); }
    // Any text but a tab's raw value changes nothing.
    void setSidebarTabRaw(const QString &raw);
    QVariantList sidebarTabs() const;
    bool showsMemory() const { return m_tab == SidebarTab::memory; }
    QString selectedMemoryNote() const { return m_selectedMemoryNote; }
    MemoryTabModel *memoryTab() const { return m_memoryTab; }
    MemoryWelcomeModel *memoryWelcome() const { return m_memoryWelcome; }
    MemorySkillsSectionModel *skillsSection() const { return m_skills.section; }
    MemorySkillsHostModel *skillsHost() const { return m_skills.host; }
    bool memoryLocked() const;
    QString memoryLockedText() const { return QStringLiteral("Memory is locked. Unlock it to read and edit your notes."); }
    QString unlockMemoryLabel() const { return QStringLiteral("Unlock Memory"); }
    Q_INVOKABLE void unlockMemory();
    bool unlockingMemory() const;
    QString memoryLockFailure() const;
    QString memoryLockDetail() const;
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    // The search field took the focus: the searches get ready for the text.
    Q_INVOKABLE void prepareSearch();
    QString searchPrompt() const { return RootSidebar::searchPrompt(m_tab); }
    QString newConversationLabel() const { return QStringLiteral("New Conversation"); }
    QString newConversationTooltip() const { return QStringLiteral("New conversation (Ctrl+N)"); }

    bool showsStartScreen() const
    {
        return !m_view && !m_errandPane && !showsMemory() && !m_waitingForFrame && !m_awaitingReopen;
    }
    // How long a conversation to reopen holds the start screen back while
    // the store opens, counted from the window's first frame (or from now,
    // without a wait for one): past that, the window says it is starting.
    static constexpr std::chrono::milliseconds kReopenWaitLimit{5000};
    // The greeting for the hour it is read at.
    QString startGreeting() const;
    QString startLine() const { return QStringLiteral("Ask anything — or attach a folder and work in it."); }
    QString startButtonTitle() const { return QStringLiteral("New Chat"); }
    bool canStartChat() const { return context() != nullptr; }

    // Opens a new, empty conversation (or the unused empty one).
    Q_INVOKABLE void newChat();
    // Shows the History tab with an empty conversation of this project (none:
    // a plain chat), reusing the unused one when there is one.
    void startNewConversation(const std::optional<QUuid> &project);
    // Shows the conversation with this id; an unknown id changes nothing.
    bool showConversation(const QUuid &id);
    // Closes the shown chat (its close work runs) and the sidebar, and shows
    // neither, as when the program quits: drafts are written, voice and
    // dictation end.
    void closeChat();

    // At launch the store usually opens while the main window is still being
    // made, and building a long conversation's chat and sidebar before the
    // window's first frame would hold that frame back by far more than the
    // window itself costs. So a store that opens after this call is taken up
    // just after `window` has drawn its first frame; the window shows at once
    // and the conversation follows in the next frame. Without a first frame
    // (a window never shown or already gone) the wait ends after
    // kFirstFrameWaitLimit. A conversation asked for meanwhile (a new chat, an
    // open-conversation request) shows at once. The start screen stays hidden
    // while the wait lasts. Nothing changes when the chat is already shown or
    // `window` is null.
    void waitForFirstFrame(QQuickWindow *window);
    bool waitsForFirstFrame() const { return m_waitingForFrame; }
    static constexpr std::chrono::milliseconds kFirstFrameWaitLimit{2000};

    // ---- the errand pane
    TaskDetail *errandPane() const { return m_errandPane; }
    static QUrl errandPaneUrl();
    // Shows the pane of this errand in place of the chat (the History tab
    // shows, and the sidebar selects the errand). The pane itself says when
    // the errand is not stored. The pane of the errand already shown stays.
    void showErrand(const QUuid &id);
    QString windowTitle() const;
    // The action the Stop Errand command reads for this window: the pane's
    // while it shows, else the chat's; empty when there is nothing to stop.
    std::function<void()> stopTask() const;

    QString told() const { return m_told; }
    // Shows a sentence to the person (the latest one wins).
    void tell(const QString &sentence);
    Q_INVOKABLE void dismissTold();

signals:
    void chatViewChanged();
    void sidebarChanged();
    void sidebarTabChanged();
    void selectedMemoryNoteChanged();
    void searchChanged();
    void startScreenChanged();
    void skillsChanged();
    void memoryLockedChanged();
    void errandPaneChanged();
    void windowTitleChanged();
    // Whether stopTask() would stop something, or what it stops, may have changed.
    void stopTaskChanged();
    void toldChanged();
    // The chat's toolbar asked for Settings.
    void settingsRequested();

private:
    // Puts the errand turns and strip into the chat views this host makes.
    void installErrandViews();
    bool m_installedErrandViews = false;
    // The chat comes back in place of the errand pane; with `selectChat` the
    // sidebar selects the chat's conversation again.
    void closeErrandPane(bool selectChat = true);
    // Whether the id names an errand the errand store holds.
    bool isStoredErrand(const QUuid &id) const;
    // The skills of the Memory tab exist once the tab has been shown.
    void makeSkillsWhenShown();
    // The conversation shown is gone: its view closes and the start screen
    // shows until something is chosen; the selection is not moved elsewhere.
    void closeShownConversation();
    void storeChanged();
    void firstFrameShown();
    void makeSidebar();
    // The sidebar's list follows the store; saves arrive in bursts, so one
    // refresh per turn of the event loop.
    void scheduleRefresh();
    // A save's changes: conversations added, changed or removed, or messages
    // added or removed, rebuild the list on the next turn; changed message
    // texts alone (an answer streaming in saves every few words) refresh the
    // previews at most once per interval, so the list is not rebuilt per save.
    void storeSaved(quintptr sourceContext, const ModelChangeSet &changes);
    static constexpr std::chrono::milliseconds kPreviewRefreshInterval{1000};
    void refreshConversations();
    void sidebarSelectionChanged();
    // What showing a conversation does to an errand pane in front: by
    // default the chat comes back in its place.
    enum class ErrandPaneOnShow { close, keep };
    void show(const std::shared_ptr<Conversation> &conversation, ErrandPaneOnShow pane = ErrandPaneOnShow::close);
    std::shared_ptr<Conversation> emptyConversation(const std::optional<QUuid> &project = std::nullopt);
    // The composer hand-over: the History tab, with a conversation to take the text.
    void composerFillPosted();
    void openConversationPosted(const QUuid &id);
    bool showsListedConversation() const;
    ModelContext *context() const;

    AppServices &m_services;
    QPointer<ChatViewModel> m_view;
    HistorySidebarModel *m_sidebar = nullptr;
    ProjectsSection *m_projects = nullptr;
    SidebarTab m_tab = SidebarTab::chats;
    MemorySkillsViews m_skills;
    MemoryTabModel *m_memoryTab = nullptr;
    MemoryWelcomeModel *m_memoryWelcome = nullptr;
    QString m_selectedMemoryNote;
    QString m_search;
    bool m_refreshQueued = false;
    bool m_waitingForFrame = false;
    // The store is still opening and a conversation is remembered to reopen.
    bool m_awaitingReopen = false;
    QTimer m_reopenWaitLimit;
    void endReopenWait();
    QTimer m_previewRefresh;
    TaskDetail *m_errandPane = nullptr;
    QMetaObject::Connection m_viewTitleConnection;
    QMetaObject::Connection m_viewStopConnection;
    QString m_told;
};
