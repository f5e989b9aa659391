#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/History/HistoryActions.h"
#include "oru/History/HistoryMessageSearch.h"
#include "oru/History/HistoryRowMenu.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Kit/KitListRow.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QTimer>

#include <limits>
#include <QVariantMap>

namespace {

const QLoggingCategory &historySidebarLog()
{
    return ORU_LOG_APP("history");
}

// The desktop's way of sharing text, the same one the answers use.
void shareWithDesktop(const QString &text)
{
    AnswerPlatform::shared().shareText(text);
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

std::optional<QUuid> parseId(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

HistorySidebarModel::HistorySidebarModel(ModelContext *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_scheduleEditor(HistoryScheduleEditor::shared())
    , m_rows(new HistoryRowsModel(this))
    , m_share(shareWithDesktop)
    , m_calendar(DisplayCalendar::current())
{
    m_rows->setConversationFinder([this](const HistoryEntry &entry) { return findConversation(entry); });
    setErrands(HistoryErrands::shared());
}

HistorySidebarModel::~HistorySidebarModel()
{
    for (const auto &connection : std::as_const(m_conversationConnections))
        disconnect(connection);
    disconnect(m_errandsConnection);
}

void HistorySidebarModel::setConversations(const QList<std::shared_ptr<Conversation>> &conversations)
{
    m_followsStore = false;
    m_storeListIsLong = false;
    m_storeEntries.clear();
    m_unsavedLive.clear();
    m_conversations = conversations;
    watchConversations();
    searchMessages();
    rebuild();
}

void HistorySidebarModel::followStore(const QSet<QUuid> &excluded)
{
    m_followsStore = true;
    m_excluded = excluded;
    // The search over a store on disk reads its messages through the
    // store's message index; its thread and connections wait until the
    // person is about to search.
    if (m_context && !m_context->storePath().isEmpty())
        startMessageSearch(m_context);
}

void HistorySidebarModel::prepareSearch()
{
    if (m_messageSearch)
        m_messageSearch->prepare();
}

bool HistorySidebarModel::messageSearchPrepared() const
{
    return m_messageSearch && m_messageSearch->prepared();
}

void HistorySidebarModel::startMessageSearch(ModelContext *store)
{
    if (m_messageSearch || !store)
        return;
    // The search reads through a context of its own, of the same store.
    m_messageSearch = std::make_unique<HistoryMessageSearch>(store->contextMaker());
    connect(m_messageSearch.get(), &HistoryMessageSearch::found, this, &HistorySidebarModel::messagesFound);
}

void HistorySidebarModel::reload()
{
    if (!m_followsStore || !m_context)
        return;
    // A short store is read here at once, watched object by object as a list
    // handed over is; a long one is read on the builder's thread.
    qsizetype count = 0;
    try {
        count = m_context->fetchCount(FetchDescriptor<Conversation>()) + m_errands->tasks().size();
    } catch (const std::exception &error) {
        qCWarning(historySidebarLog()) << "the conversations could not be counted:" << error.what()
                                       << "- they are read on the list's own thread";
        count = std::numeric_limits<qsizetype>::max();
    }
    if (count <= m_pageRows) {
        m_storeListIsLong = false;
        m_storeEntries.clear();
        m_unsavedLive.clear();
        readStoreHere();
        return;
    }
    if (!m_storeListIsLong) {
        // The objects of a short list are no longer watched one by one: the
        // store's saves bring the changes.
        m_storeListIsLong = true;
        m_conversations.clear();
        watchConversations();
    }
    buildElsewhere(true);
}

void HistorySidebarModel::readStoreHere()
{
    QList<std::shared_ptr<Conversation>> all;
    try {
        all = m_context->fetch(FetchDescriptor<Conversation>(
            ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
    } catch (const std::exception &error) {
        qCWarning(historySidebarLog()) << "the conversations could not be read:" << error.what()
                                       << "- the list stays as it was";
        return;
    }
    all.removeIf([this](const std::shared_ptr<Conversation> &c) { return m_excluded.contains(c->id()); });
    m_conversations = all;
    watchConversations();
    searchMessages();
    rebuild();
}

void HistorySidebarModel::watchConversations()
{
    for (const auto &connection : std::as_const(m_conversationConnections))
        disconnect(connection);
    m_conversationConnections.clear();
    m_liveById.clear();
    for (const auto &conversation : std::as_const(m_conversations)) {
        if (!conversation)
            continue;
        m_liveById.insert(conversation->id(), conversation);
        // A new title, pin, activity or message changes the row or its place.
        m_conversationConnections.append(
            connect(conversation.get(), &PersistentModel::valueChanged, this, &HistorySidebarModel::rebuild));
        m_conversationConnections.append(connect(conversation.get(), &Conversation::messagesChanged, this, [this] {
            queueMessageSearch();
            rebuild();
        }));
    }
}

void HistorySidebarModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
    if (HistoryItem::searchNeedle(m_query) != m_searchedNeedle)
        searchMessages();
    rebuild();
}

void HistorySidebarModel::searchMessages()
{
    m_searchQueued = false;
    const QString needle = HistoryItem::searchNeedle(m_query);
    if (needle.isEmpty()) {
        m_searchedNeedle.clear();
        m_messageMatches.clear();
        m_unsavedMatches.clear();
        m_searching = false;
        // An answer still on its way is for a text no longer searched.
        m_searchNumber = 0;
        return;
    }
    // The store the conversations live in.
    ModelContext *store = m_context;
    for (qsizetype i = 0; !store && i < m_conversations.size(); ++i)
        if (m_conversations.at(i))
            store = m_conversations.at(i)->modelContext();
    startMessageSearch(store);
    // The search thread reads the store as saved; a conversation with a
    // message not saved yet (an answer still streaming, an edit) is searched
    // here, as it is now.
    QSet<QUuid> changing;
    if (m_messageSearch && store) {
        for (const auto &message : store->unsavedObjects<Message>())
            if (const auto conversation = message->conversation())
                changing.insert(conversation->id());
    }
    QList<HistoryMessageSearch::Candidate> stored;
    QSet<QUuid> unsaved;
    if (m_storeListIsLong) {
        // The conversations as last read; the live object only for those
        // whose messages are not all saved.
        stored.reserve(m_storeEntries.size());
        for (const HistoryEntry &entry : std::as_const(m_storeEntries)) {
            const bool inStore = entry.persistentId != 0;
            if (m_messageSearch && inStore && !changing.contains(entry.id)) {
                stored.append({entry.persistentId, entry.id});
                continue;
            }
            const auto conversation = findConversation(entry);
            if (conversation
                && (inStore ? HistoryItem::matches(HistoryItem::forConversation(conversation), needle)
                            : HistoryItem::loadedMessagesHold(*conversation, needle)))
                unsaved.insert(entry.id);
        }
    }
    for (const auto &conversation : std::as_const(m_conversations)) {
        if (!conversation || conversation->isDeleted())
            continue;
        const bool inStore = conversation->modelContext() && conversation->persistentId() != 0;
        if (m_messageSearch && inStore && !changing.contains(conversation->id()))
            stored.append({conversation->persistentId(), conversation->id()});
        else if (inStore ? HistoryItem::matches(HistoryItem::forConversation(conversation), needle)
                         : HistoryItem::loadedMessagesHold(*conversation, needle))
            unsaved.insert(conversation->id());
    }
    // Searching the same text again (a message came in) keeps what was found
    // until the new answer, so rows do not blink out and back. So does a
    // text holding the last one or held by it (a letter typed on or taken
    // back): a message holding the longer text holds the shorter, so until
    // the answer the list shows a few rows too many (typed on) or too few
    // (taken back), and the answer only takes rows away or only adds them.
    // Starting afresh instead had every letter replace the whole list twice,
    // once with the title matches alone and again with the answer.
    if (!keepsMatchesFor(needle))
        m_messageMatches.clear();
    m_messageMatches.unite(unsaved);
    m_unsavedMatches = unsaved;
    m_searchedNeedle = needle;
    if (stored.isEmpty()) {
        // Every conversation was searched here: what it found is the answer.
        m_messageMatches = unsaved;
        m_searching = false;
        m_searchNumber = 0;
        return;
    }
    m_searching = true;
    m_searchNumber = m_messageSearch->search(needle, QLocale(), std::move(stored));
}

bool HistorySidebarModel::keepsMatchesFor(const QString &needle) const
{
    if (m_searchedNeedle.isEmpty())
        return false;
    return needle.contains(m_searchedNeedle) || m_searchedNeedle.contains(needle);
}

void HistorySidebarModel::queueMessageSearch()
{
    if (m_searchQueued || HistoryItem::searchNeedle(m_query).isEmpty())
        return;
    // A streaming answer changes its messages many times a second: one search
    // per turn of the event loop is enough.
    m_searchQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_searchQueued)
            return;
        searchMessages();
        rebuild();
    });
}

void HistorySidebarModel::messagesFound(quint64 search, const QSet<QUuid> &conversations)
{
    if (search != m_searchNumber || !m_searching)
        return;
    m_messageMatches = conversations;
    m_messageMatches.unite(m_unsavedMatches);
    m_searching = false;
    rebuild();
}

void HistorySidebarModel::setErrands(std::shared_ptr<HistoryErrands> errands)
{
    disconnect(m_errandsConnection);
    m_errands = errands ? std::move(errands) : std::make_shared<HistoryErrands>();
    m_errandsConnection = connect(m_errands.get(), &HistoryErrands::tasksChanged, this, &HistorySidebarModel::rebuild);
    rebuild();
}

void HistorySidebarModel::setClock(Clock clock, const DisplayCalendar &calendar)
{
    m_clock = std::move(clock);
    m_calendar = calendar;
    rebuild();
}

QDateTime HistorySidebarModel::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void HistorySidebarModel::setFilter(const QString &raw)
{
    const auto filter = historyFilterFromRaw(raw);
    if (!filter || *filter == m_filter)
        return;
    m_filter = *filter;
    emit filterChanged();
    rebuild();
}

QVariantList HistorySidebarModel::chips() const
{
    QVariantList out;
    const auto chip = [this](HistoryFilter filter, const char *label, const char *hint) {
        return QVariantMap{{QStringLiteral("raw"), toRaw(filter)},
                           {QStringLiteral("label"), QString::fromLatin1(label)},
                           {QStringLiteral("hint"), QString::fromLatin1(hint)},
                           {QStringLiteral("selected"), filter == m_filter}};
    };
    out.append(chip(HistoryFilter::all, "All", "Shows every conversation"));
    out.append(chip(HistoryFilter::errands, "Errands", "Shows conversations with errands"));
    return out;
}

QList<HistoryItem> HistorySidebarModel::itemList() const
{
    QList<std::shared_ptr<Conversation>> conversations = m_conversations;
    if (m_storeListIsLong) {
        // Made whole from the live objects, as a short list is.
        for (const HistoryEntry &entry : m_storeEntries)
            if (auto conversation = findConversation(entry))
                conversations.append(std::move(conversation));
    }
    // The messages were (or are being) searched apart: the list reads none.
    return HistoryItem::items(conversations, m_errands->tasks(), m_filter, m_query, m_messageMatches);
}

QList<HistorySection> HistorySidebarModel::sections() const
{
    return historySections(itemList(), now(), m_calendar);
}

void HistorySidebarModel::rebuild()
{
    // Conversations deleted elsewhere leave the list at once.
    m_conversations.removeIf([](const std::shared_ptr<Conversation> &c) { return !c || c->isDeleted(); });
    if (m_storeListIsLong) {
        buildElsewhere(false);
        return;
    }
    const qsizetype items = m_conversations.size() + m_errands->tasks().size();
    if (items > m_pageRows && buildElsewhere(false))
        return;
    // A short list is made here, whole: a build still on its way is for an older list.
    m_buildNumber = 0;
    m_building = false;
    m_rows->reset(sections());
    emit itemsChanged();
}

HistoryListBuilder::Request HistorySidebarModel::request() const
{
    HistoryListBuilder::Request request;
    request.errands = m_errands->tasks();
    request.filter = m_filter;
    request.needle = HistoryItem::searchNeedle(m_query);
    request.messageMatches = m_messageMatches;
    request.now = now();
    request.calendar = m_calendar;
    return request;
}

QList<HistoryEntry> HistorySidebarModel::conversationEntries() const
{
    if (m_storeListIsLong)
        return m_storeEntries;
    QList<HistoryEntry> entries;
    entries.reserve(m_conversations.size());
    for (const auto &conversation : m_conversations)
        if (conversation && !conversation->isDeleted())
            entries.append(HistoryEntry::of(*conversation));
    return entries;
}

bool HistorySidebarModel::buildElsewhere(bool readStore)
{
    if (!m_builder) {
        HistoryListBuilder::ContextMaker maker;
        if (m_context)
            maker = m_context->contextMaker();
        const QPointer<HistorySidebarModel> self(this);
        m_builder = std::make_unique<HistoryListBuilder>(std::move(maker), [self](HistoryListBuilder::Result &&result) {
            if (self)
                self->builtElsewhere(std::move(result));
        });
        // The interface thread waits for the first list anyway: it makes the
        // relative dates' formatters (made once per thread, a few milliseconds)
        // meanwhile, in an event of their own, rather than in the frame that
        // shows the first rows.
        QTimer::singleShot(0, this, [] {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const qint64 ago : {qint64(90), qint64(3) * 3600, qint64(26) * 3600, qint64(4) * 86400,
                                     qint64(40) * 86400, qint64(400) * 86400})
                kitRelativeTimeText(now.addSecs(-ago), now);
        });
    }
    // A store read still on its way must not be lost to a newer request for
    // the same conversations: that one reads the store too.
    readStore = readStore || (m_building && m_buildReadsStore);
    HistoryListBuilder::Request made = request();
    made.readStore = readStore;
    if (readStore) {
        // What the store does not hold yet: the unsaved conversations of this context.
        m_unsavedLive.clear();
        for (const auto &conversation : m_context->unsavedObjects<Conversation>()) {
            if (m_excluded.contains(conversation->id()))
                continue;
            made.conversations.append(HistoryEntry::of(*conversation));
            m_unsavedLive.insert(conversation->id(), conversation);
        }
        made.excluded = m_excluded;
    } else {
        made.conversations = conversationEntries();
    }
    if (m_storeListIsLong) {
        // The first screens' previews come with the rows (the unsaved
        // conversations' are read here, as they are now).
        made.previewRows = kPreviewRows;
        for (auto unsaved = m_unsavedLive.cbegin(); unsaved != m_unsavedLive.cend(); ++unsaved)
            made.unsaved.insert(unsaved.key());
    }
    m_buildNumber = m_builder->build(std::move(made));
    m_buildReadsStore = readStore;
    if (!m_building) {
        m_building = true;
        emit itemsChanged();
    }
    return true;
}

void HistorySidebarModel::builtElsewhere(HistoryListBuilder::Result &&result)
{
    if (result.number != m_buildNumber)
        return;
    m_buildNumber = 0;
    m_building = false;
    const bool readStore = std::exchange(m_buildReadsStore, false);
    QList<HistoryEntry> replacedEntries;
    if (readStore && m_storeListIsLong) {
        replacedEntries = std::exchange(m_storeEntries, std::move(result.conversations));
    }
    // Only a store read follows a save; a list made again for a new filter or
    // search text keeps the previews already read.
    auto replacedRows = m_rows->reset(std::move(result.rows), m_storeListIsLong ? m_unsavedLive : m_liveById,
                                      m_storeListIsLong && !readStore);
    // The lists replaced are freed on the builder's thread.
    m_builder->discard(std::move(replacedRows), std::move(replacedEntries));
    if (readStore && m_storeListIsLong && !HistoryItem::searchNeedle(m_query).isEmpty()) {
        // The messages of what was read are searched again; what was found
        // for the same text stays listed until the answer.
        searchMessages();
    }
    emit itemsChanged();
}

std::shared_ptr<Conversation> HistorySidebarModel::findConversation(const HistoryEntry &entry) const
{
    if (!entry.isConversation())
        return nullptr;
    if (const auto live = m_liveById.constFind(entry.id); live != m_liveById.cend())
        return *live;
    if (const auto unsaved = m_unsavedLive.constFind(entry.id); unsaved != m_unsavedLive.cend())
        return *unsaved;
    if (!m_context || entry.persistentId == 0)
        return nullptr;
    try {
        auto conversation = m_context->object<Conversation>(entry.persistentId);
        if (conversation && !conversation->isDeleted())
            return conversation;
    } catch (const std::exception &error) {
        qCWarning(historySidebarLog()) << "a listed conversation could not be read:" << error.what();
    }
    return nullptr;
}

bool HistorySidebarModel::showsNoResults() const
{
    // The whole list, not the rows handed to the view so far: a list
    // replaced whole has none handed over until its first slice comes.
    return !m_query.isEmpty() && m_rows->listRows().isEmpty() && !m_searching && !m_building;
}

QString HistorySidebarModel::noResultsTitle() const
{
    return QStringLiteral("No Results for \u201C") + m_query + QStringLiteral("\u201D");
}

QString HistorySidebarModel::noResultsMessage() const
{
    return QStringLiteral("Check the spelling or try a new search.");
}

// ---------------------------------------------------------------- selection

QString HistorySidebarModel::selectionText() const
{
    return m_selection ? uuidText(*m_selection) : QString();
}

void HistorySidebarModel::setSelectionText(const QString &text)
{
    setSelection(parseId(text));
}

void HistorySidebarModel::setSelection(const std::optional<QUuid> &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    m_rows->setSelection(selection);
    // The chat view that opens next starts at the chosen errand's turn, if it is alive.
    const auto item = selection ? findItem(*selection) : std::nullopt;
    HistoryItem::pendingTurnFocus() = item ? item->activeErrandTurn() : std::nullopt;
    emit selectionChanged();
}

std::optional<HistoryItem> HistorySidebarModel::findItem(const QUuid &id) const
{
    // A short list is looked through as it stands now, made afresh; a long
    // one as last shown (made again whenever anything it lists changes).
    if (!m_storeListIsLong && m_conversations.size() + m_errands->tasks().size() <= m_pageRows) {
        for (const HistoryItem &item : itemList())
            if (item.id() == id)
                return item;
        return std::nullopt;
    }
    return m_rows->item(id);
}

std::optional<HistoryItem> HistorySidebarModel::findItem(const QString &idText) const
{
    const auto id = parseId(idText);
    return id ? findItem(*id) : std::nullopt;
}

// ---------------------------------------------------------------- row menu

QVariantList HistorySidebarModel::menuEntries(const QString &itemId) const
{
    QVariantList out;
    const auto item = findItem(itemId);
    if (!item)
        return out;
    const bool pinnable = item->isConversation() || m_errands->canPin(*item->errand());
    for (const auto &entry : HistoryRowMenu::entries(*item, true, pinnable)) {
        out.append(QVariantMap{{QStringLiteral("kind"), HistoryRowMenu::toRaw(entry.kind)},
                               {QStringLiteral("label"), entry.label},
                               {QStringLiteral("symbol"), entry.symbol},
                               {QStringLiteral("destructive"), entry.destructive},
                               {QStringLiteral("enabled"), entry.enabled}});
    }
    return out;
}

void HistorySidebarModel::chooseMenuEntry(const QString &itemId, const QString &kind)
{
    const auto item = findItem(itemId);
    if (!item) {
        qCInfo(historySidebarLog()) << "a menu entry was chosen for an item that is no longer listed; nothing is done";
        return;
    }
    if (kind == QLatin1String("pin") || kind == QLatin1String("errandPin"))
        togglePin(*item);
    else if (kind == QLatin1String("share"))
        share(*item);
    else if (kind == QLatin1String("rename"))
        startRename(*item);
    else if (kind == QLatin1String("schedule"))
        startSchedule(*item);
    else if (kind == QLatin1String("delete")) {
        m_deleteAsk = item;
        emit dialogsChanged();
    }
}

void HistorySidebarModel::togglePin(const HistoryItem &item)
{
    if (!item.isConversation()) {
        const OruTask &errand = *item.errand();
        if (m_errands->canPin(errand))
            setProblem(m_errands->setPinned(errand, !errand.isPinned()));
        return;
    }
    if (ModelContext *store = storeOrReport("pin a conversation"))
        setProblem(HistoryActions::togglePin(*item.conversation(), *store, now()));
}

void HistorySidebarModel::share(const HistoryItem &item)
{
    if (m_share)
        m_share(HistoryActions::shareText(item, m_errands->tasks()));
}

void HistorySidebarModel::startRename(const HistoryItem &item)
{
    setRenameText(item.title());
    m_renaming = item;
    emit dialogsChanged();
}

void HistorySidebarModel::startSchedule(const HistoryItem &item)
{
    if (!item.isConversation())
        return;
    const auto draft = HistoryActions::scheduleDraft(*item.conversation(), now());
    if (!draft)
        return;
    const ScheduleEditing editing{*draft, true};
    if (m_scheduleEditor && m_scheduleEditor->open(editing))
        return;
    m_scheduling = editing;
    emit dialogsChanged();
}

void HistorySidebarModel::askDeleteSelected()
{
    const auto item = m_selection ? findItem(*m_selection) : std::nullopt;
    if (!item)
        return;
    m_deleteAsk = item;
    emit dialogsChanged();
}

// ---------------------------------------------------------------- dialogs

void HistorySidebarModel::setRenameText(const QString &text)
{
    if (m_renameText == text)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

void HistorySidebarModel::commitRename()
{
    if (!m_renaming)
        return;
    const HistoryItem item = *std::exchange(m_renaming, std::nullopt);
    emit dialogsChanged();
    if (!item.isConversation()) {
        setProblem(m_errands->rename(*item.errand(), m_renameText));
        return;
    }
    if (ModelContext *store = storeOrReport("rename a conversation"))
        setProblem(HistoryActions::renameConversation(*item.conversation(), m_renameText, *store));
}

void HistorySidebarModel::cancelRename()
{
    if (!m_renaming)
        return;
    m_renaming.reset();
    emit dialogsChanged();
}

QString HistorySidebarModel::deleteTitle() const
{
    return QStringLiteral("Delete \u201C") + (m_deleteAsk ? m_deleteAsk->title() : QString()) + QStringLiteral("\u201D?");
}

QString HistorySidebarModel::deleteMessage() const
{
    return QStringLiteral("The conversation, its errands and their steps go for good. A running errand stops first.");
}

void HistorySidebarModel::commitDelete()
{
    if (!m_deleteAsk)
        return;
    const HistoryItem item = *std::exchange(m_deleteAsk, std::nullopt);
    emit dialogsChanged();
    const auto previousSelection = m_selection;
    if (m_selection == item.id())
        setSelection(std::nullopt);

    emit aboutToDelete(item.id());
    const auto problem = HistoryActions::deleteItem(item, m_context.data(), *m_errands);
    if (problem && previousSelection == item.id())
        setSelection(previousSelection); // the conversation stayed: so does the selection
    if (!problem && m_storeListIsLong)
        m_storeEntries.removeIf([&](const HistoryEntry &entry) { return entry.id == item.id(); });
    rebuild();
    setProblem(problem);
}

void HistorySidebarModel::cancelDelete()
{
    if (!m_deleteAsk)
        return;
    m_deleteAsk.reset();
    emit dialogsChanged();
}

ModelContext *HistorySidebarModel::storeOrReport(const char *what)
{
    if (m_context)
        return m_context.data();
    qCWarning(historySidebarLog()) << "there is no store to" << what << "in; the person is told it was not saved";
    setProblem(HistoryErrands::notSavedText());
    return nullptr;
}

void HistorySidebarModel::setProblem(const std::optional<QString> &problem)
{
    if (!problem)
        return;
    // A later message replaces one still shown.
    m_problem = problem;
    emit dialogsChanged();
}

void HistorySidebarModel::dismissProblem()
{
    if (!m_problem)
        return;
    m_problem.reset();
    emit dialogsChanged();
}

QString HistorySidebarModel::schedulingMessage() const
{
    return QStringLiteral("O.ru cannot schedule asks on this computer yet. Nothing was scheduled.");
}

void HistorySidebarModel::closeSchedule()
{
    if (!m_scheduling)
        return;
    m_scheduling.reset();
    emit dialogsChanged();
}
