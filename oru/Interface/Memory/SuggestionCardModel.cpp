/*
 * Drives the two parts shown under an answer that suggests a note: the card that offers it and the
 * line that tells what became of it. Each update() derives the visible state afresh from the
 * answer's memory turn record and the switches. What has to be asked of SuggestionKeeper arrives
 * later through coroutines, which drop their result when a newer token or message has overtaken
 * them. Actions first claim the answer through MemoryApply::joinBusyCards(), so that two do not
 * work on it at once, and BusyCard gives the claim back.
 */
#include "oru/Interface/Memory/SuggestionCardModel.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/MemoryCardContent.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Suggestions/SuggestionKeeper.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QGuiApplication>

#include <mutex>

namespace {

using Shown = SuggestionCardView::Shown;
using Action = MemoryWrite::Action;

const QLoggingCategory &suggestionCardLog()
{
    return ORU_LOG_APP("memory.suggest");
}

struct InstalledCardServices
{
    std::mutex lock;
    // While this is empty, shared() builds the services from MemoryCardActions on each call.
    std::optional<SuggestionCardServices> services;
};
InstalledCardServices &installedCardServices()
{
    // Built on the first call, which C++ makes thread-safe; the mutex inside guards the later
    // reads and changes of `services`.
    static InstalledCardServices state;
    return state;
}

bool writesNote(Action action)
{
    // These three actions leave a written note behind; the kept line shows a write with any other
    // action as failed.
    return action == Action::created || action == Action::replaced || action == Action::appended;
}

bool switchOn(UserDefaults *settings, const char *key)
{
    // Missing settings count as on. For locked() this errs towards hiding: with neither settings
    // nor a lock it computes true && !false, so Memory counts as locked.
    return !settings || boolDefaultingTrue(QLatin1String(key), *settings);
}

// Leaves the busy cards and saves the answer once a card action ends.
struct BusyCard
{
    QUuid id;
    // Runs however the coroutine's scope is left, so a step that throws does not keep the answer
    // claimed.
    ~BusyCard() { MemoryApply::leaveBusyCards(id); }
};

} // namespace

// ---------------------------------------------------------------- services

SuggestionCardServices SuggestionCardServices::shared()
{
    {
        // The block ends the guard before MemoryCardActions::shared() is called, so that call does
        // not run under this mutex. The caller gets a copy, which a later install() does not
        // change.
        std::lock_guard guard(installedCardServices().lock);
        if (installedCardServices().services)
            return *installedCardServices().services;
    }
    const std::shared_ptr<MemoryCardActions> actions = MemoryCardActions::shared();
    return SuggestionCardServices{actions->store, actions->settings, &MemoryLock::shared()};
}

void SuggestionCardServices::install(const SuggestionCardServices &services)
{
    std::lock_guard guard(installedCardServices().lock);
    if (services.store)
        installedCardServices().services = services;
    else
        installedCardServices().services.reset();
}

// ---------------------------------------------------------------- the card

SuggestionCardModel::SuggestionCardModel(QObject *parent) : QObject(parent)
{
    // Without a GUI application there is no state to follow, and m_phase keeps its initial value.
    if (qGuiApp) {
        m_phase = QGuiApplication::applicationState();
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                &SuggestionCardModel::applicationStateChanged);
    }
}

void SuggestionCardModel::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == m_phase)
        return;
    // The phase is part of Key, so update() looks at the offer again when the app comes back to
    // the front and the card still shows one.
    m_phase = state;
    update();
}

QObject *SuggestionCardModel::messageObject() const
{
    return m_message.get();
}

void SuggestionCardModel::setMessageObject(QObject *message)
{
    setMessage(cardAnswer(message));
}

void SuggestionCardModel::setMessage(const std::shared_ptr<Message> &message)
{
    if (message == m_message)
        return;
    m_connections.clear();
    m_message = message;
    m_offer.reset();
    m_missed.reset();
    m_asking.reset();
    // With the key cleared the new message gets its own refresh, and the raised token makes one
    // still running for the old message drop its result.
    m_refreshedKey.reset();
    ++m_refreshToken;
    // Taken anew for each message and kept until the next, so services installed in between do not
    // reach this card until its message changes.
    m_services = SuggestionCardServices::shared();
    if (m_message) {
        const auto again = [this] { update(); };
        m_connections.append(connect(m_message.get(), &PersistentModel::valueChanged, this, again));
        if (m_services.store)
            m_connections.append(connect(m_services.store.get(), &MemoryStore::revisionChanged, this, again));
        if (m_services.settings)
            m_connections.append(connect(m_services.settings, &UserDefaults::changed, this, [this](const QString &key) {
                if (key == QLatin1String(MemorySettings::kMemoryOnKey) || key == QLatin1String(MemorySettings::kMemoryLockKey))
                    update();
            }));
        if (m_services.lock) {
            m_connections.append(connect(m_services.lock, &MemoryLock::unlockedThisLaunchChanged, this, again));
            m_connections.append(connect(m_services.lock, &MemoryLock::askingChanged, this, again));
            m_connections.append(connect(m_services.lock, &MemoryLock::failureChanged, this, again));
        }
        m_connections.append(connect(&SuggestionRevision::shared(), &SuggestionRevision::valueChanged, this, again));
        if (SuggestionKeeper *keeper = SuggestionKeeper::installed())
            m_connections.append(connect(keeper, &SuggestionKeeper::settlingChanged, this, again));
    }
    emit messageChanged();
    update();
}

bool SuggestionCardModel::enabled() const
{
    return switchOn(m_services.settings, MemorySettings::kMemoryOnKey);
}

bool SuggestionCardModel::locked() const
{
    return switchOn(m_services.settings, MemorySettings::kMemoryLockKey)
        && !(m_services.lock && m_services.lock->unlockedThisLaunch());
}

SuggestionCardModel::Key SuggestionCardModel::currentKey() const
{
    // Holds what calls for a fresh look at the offer when it changes. m_busy is part of it, so the
    // end of a keep or a dismissal looks again even when neither the notes nor the record moved.
    return Key{m_services.store ? m_services.store->revision() : 0,
               m_message ? m_message->memoryTurnData() : std::nullopt,
               SuggestionRevision::shared().value(),
               locked(),
               enabled(),
               m_phase,
               m_busy};
}

void SuggestionCardModel::update()
{
    SuggestionCardView::Inputs inputs;
    if (m_message) {
        inputs.record = memoryTurnRecord(*m_message);
        inputs.content = m_message->content();
        const SuggestionKeeper *keeper = SuggestionKeeper::installed();
        inputs.settling = keeper && keeper->isSettling(m_message->id());
    }
    inputs.enabled = enabled();
    inputs.offered = m_offer.has_value();
    inputs.missed = m_missed.has_value();
    const std::shared_ptr<Conversation> conversation = m_message ? m_message->conversation() : nullptr;
    // A talk about one note never offers to keep another.
    const bool aboutOneNote = conversation && conversation->memoryTitle();
    m_shown = m_message && !aboutOneNote ? SuggestionCardView::shown(inputs) : Shown::nothing;
    // The confirmation goes when its offer is no longer the one shown, and
    // the moment Memory locks.
    if (m_asking && (m_shown != Shown::body || !m_offer || *m_offer != *m_asking || locked()))
        m_asking.reset();
    emit contentChanged();
    // Only these three states need an offer. The key test also stops a loop: refreshTask() ends in
    // update(), which finds the key already refreshed and starts nothing more.
    const bool proper = m_shown == Shown::body || m_shown == Shown::stale || m_shown == Shown::waiting;
    if (proper && currentKey() != m_refreshedKey)
        startRefresh();
}

void SuggestionCardModel::startRefresh()
{
    if (!m_services.store)
        return;
    const Key key = currentKey();
    // Noted before the task starts, so a refresh that fails is not tried again until something in
    // the key changes.
    m_refreshedKey = key;
    // If this is token 6 while 5 still waits, 5 later finds m_refreshToken at 6 and ends without
    // touching m_offer.
    refreshTask(this, m_message, m_services, key, ++m_refreshToken);
}

QCoro::Task<void> SuggestionCardModel::refreshTask(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                                   SuggestionCardServices services, Key key, quint64 token)
{
    std::optional<SuggestionOffer> offer;
    try {
        offer = co_await SuggestionKeeper::offer(answer, services.store, services.settings);
    } catch (const std::exception &) {
        qCInfo(suggestionCardLog()) << "a suggestion card could not look at its offer:"
                                    << failureForLog(std::current_exception());
        co_return;
    }
    // Overtaken by a newer key (or another message): that refresh decides.
    if (!self || self->m_refreshToken != token || self->m_message != answer)
        co_return;
    Q_UNUSED(key);
    // An empty result is stored as well, taking the old offer away; the update() that follows then
    // drops a confirmation that no longer matches.
    self->m_offer = std::move(offer);
    self->update();
}

QString SuggestionCardModel::shownName() const
{
    switch (m_shown) {
    case Shown::kept:
        return QStringLiteral("kept");
    case Shown::body:
        return QStringLiteral("body");
    case Shown::stale:
        return QStringLiteral("stale");
    case Shown::waiting:
        return QStringLiteral("waiting");
    case Shown::nothing:
        break;
    }
    return QStringLiteral("nothing");
}

std::optional<SuggestionOffer> SuggestionCardModel::bodyOffer() const
{
    // A copy, so that dropping `current` for the view leaves m_offer whole for comparing and
    // keeping.
    std::optional<SuggestionOffer> offer = m_offer;
    // A note's content never reaches the view while Memory is locked.
    if (offer && locked())
        offer->current.reset();
    return offer;
}

QString SuggestionCardModel::heading() const
{
    return m_offer ? SuggestionCardView::heading(m_offer->recurring, m_offer->title) : QString();
}

QString SuggestionCardModel::staleAgain() const
{
    // Either this card missed a keep or the record itself is stale. The line is worded with the
    // current offer's title, so without an offer it stays empty.
    const bool stale = m_missed || SuggestionCardView::recordStale(m_message ? memoryTurnRecord(*m_message) : std::nullopt);
    return m_offer && stale ? SuggestionCardView::staleAgain(m_offer->title) : QString();
}

QString SuggestionCardModel::changeLine() const
{
    return m_offer ? SuggestionCardView::changeLine(*m_offer) : QString();
}

bool SuggestionCardModel::showsLockedNote() const
{
    return m_offer && m_offer->change != SuggestionOffer::Change::newNote && locked();
}

QVariantList SuggestionCardModel::panes() const
{
    QVariantList list;
    const std::optional<SuggestionOffer> offer = bodyOffer();
    if (!offer)
        return list;
    for (const SuggestionCardView::Pane &pane : SuggestionCardView::panes(*offer, locked()))
        list.append(QVariantMap{{QStringLiteral("caption"), pane.caption.value_or(QString())},
                                {QStringLiteral("text"), pane.text},
                                {QStringLiteral("long"), SuggestionCardView::isLong(pane.text)}});
    return list;
}

bool SuggestionCardModel::showsKeep() const
{
    return m_offer && SuggestionCardView::showsKeep(*m_offer, locked());
}

QString SuggestionCardModel::staleLine() const
{
    if (m_shown != Shown::stale)
        return QString();
    // A title missed by this card goes before the one in the record, because checkThenKeep() sets
    // m_missed without touching the record.
    if (m_missed)
        return SuggestionCardView::staleLine(*m_missed);
    const auto record = m_message ? memoryTurnRecord(*m_message) : std::nullopt;
    const auto &step = record->suggestion->step;
    return SuggestionCardView::staleLine(step->title.value_or(QString()));
}

QString SuggestionCardModel::askingText() const
{
    return m_asking ? SuggestionCardView::replaceQuestion(m_asking->title, SuggestionCardView::droppedLines(*m_asking))
                    : QString();
}

void SuggestionCardModel::setAsking(std::optional<SuggestionOffer> asking)
{
    // Goes through update(), which clears the confirmation again at once when it does not equal
    // the current offer or Memory is locked.
    m_asking = std::move(asking);
    update();
}

template <typename Step>
void SuggestionCardModel::runOnce(Step step)
{
    if (m_busy || !m_message || !m_services.store)
        return;
    // Once this succeeds the claim has to be given back. BusyCard does that inside the coroutine
    // below, so no return may be added in between.
    if (!MemoryApply::joinBusyCards(m_message->id()))
        return; // another card or a spoken decision works on this answer
    m_busy = true;
    update();
    // The lambda captures nothing, so it may end with runOnce() while its coroutine still runs.
    // The step comes in by value and lives in the coroutine's frame: the one from notNow() is
    // itself a coroutine that reads its captures, which would dangle if the step were only
    // referred to.
    auto run = [](QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer, Step step) -> QCoro::Task<void> {
        // Declared at the top of the body, so the claim is given back last, after the view has
        // been updated.
        const BusyCard busy{answer->id()};
        try {
            co_await step();
        } catch (const std::exception &) {
            qCWarning(suggestionCardLog()) << "a suggestion card's action failed:"
                                           << failureForLog(std::current_exception());
        }
        if (self) {
            self->m_busy = false;
            self->update();
        }
    };
    run(this, m_message, std::move(step));
}

void SuggestionCardModel::keep()
{
    if (!m_offer)
        return;
    // Takes along the offer as the person saw it, because m_offer may be replaced by a refresh
    // while the action runs.
    runOnce([self = QPointer(this), answer = m_message, services = m_services, shown = *m_offer] {
        return checkThenKeep(self, answer, services, shown);
    });
}

void SuggestionCardModel::confirmKeep()
{
    if (!m_asking)
        return;
    // Copied before setAsking(std::nullopt) empties m_asking, since the keep still needs it.
    const SuggestionOffer asked = *m_asking;
    setAsking(std::nullopt);
    // The person has just confirmed: no second check.
    runOnce([self = QPointer(this), answer = m_message, services = m_services, asked] {
        return keepNow(self, answer, services, asked);
    });
}

void SuggestionCardModel::cancelAsking()
{
    if (m_asking)
        setAsking(std::nullopt);
}

void SuggestionCardModel::unlock()
{
    if (m_services.lock)
        m_services.lock->unlock();
}

void SuggestionCardModel::openIfNoPasscode()
{
    if (m_services.lock)
        m_services.lock->openIfNoPasscode();
}

bool SuggestionCardModel::lockAsking() const
{
    return m_services.lock && m_services.lock->asking();
}

QString SuggestionCardModel::lockFailure() const
{
    return m_services.lock && m_services.lock->hasFailure() ? m_services.lock->failureText() : QString();
}

void SuggestionCardModel::notNow()
{
    // The card itself is not captured: the dismissal works on the answer and services alone and
    // goes on if the card is destroyed.
    runOnce([answer = m_message, services = m_services]() -> QCoro::Task<void> {
        co_await SuggestionKeeper::dismiss(services.store, services.settings, answer);
    });
}

QCoro::Task<void> SuggestionCardModel::checkThenKeep(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                                     SuggestionCardServices services, SuggestionOffer shown)
{
    // The notes may have changed since the card was drawn, so the offer is made again and compared
    // with the one shown. When nothing stands in the way, the fresh offer is the one kept, not
    // `shown`.
    const std::optional<SuggestionOffer> fresh = co_await SuggestionKeeper::offer(answer, services.store, services.settings);
    if (!self)
        co_return;
    switch (SuggestionCardView::keepCheck(shown, fresh)) {
    case SuggestionCardView::KeepCheck::changed:
        self->m_missed = shown.title;
        self->update();
        co_return;
    case SuggestionCardView::KeepCheck::askFirst:
        // Nothing is kept yet. This action ends here, and confirmKeep() starts another one with
        // the offer now in m_asking.
        self->setAsking(fresh);
        co_return;
    case SuggestionCardView::KeepCheck::keep:
        break;
    }
    co_await keepNow(self, answer, services, *fresh);
}

QCoro::Task<void> SuggestionCardModel::keepNow(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                               SuggestionCardServices services, SuggestionOffer offer)
{
    // A decision that does not go through ends the keep before keepSuggestion() is called, and the
    // title left in m_missed lets the card say so.
    const bool decided = co_await SuggestionKeeper::decide(SuggestionRecords::keeping(offer, false), offer,
                                                           services.store, services.settings, services.lock, answer);
    if (!decided) {
        if (self) {
            self->m_missed = offer.title;
            self->update();
        }
        co_return;
    }
    // Needs no living card: the answer and services are held by value, and `self` matters only for
    // the display afterwards.
    co_await SuggestionKeeper::keepSuggestion(services.store, services.settings, services.lock, answer);
    if (!self)
        co_return;
    self->m_missed.reset();
    // Read again after the keep, since the announcement is worded from the write now recorded in
    // the answer, not from the offer.
    const auto record = memoryTurnRecord(*answer);
    const std::optional<QString> line = SuggestionCardView::keptAnnouncement(
        record && record->suggestion ? record->suggestion->write() : std::nullopt);
    if (line) {
        self->m_announcement = *line;
        emit self->announced();
    }
    self->update();
}

// ---------------------------------------------------------------- the kept line

SuggestionKeptLineModel::SuggestionKeptLineModel(QObject *parent) : QObject(parent) {}

QObject *SuggestionKeptLineModel::messageObject() const
{
    return m_message.get();
}

void SuggestionKeptLineModel::setMessageObject(QObject *message)
{
    setMessage(cardAnswer(message));
}

void SuggestionKeptLineModel::setMessage(const std::shared_ptr<Message> &message)
{
    if (message == m_message)
        return;
    m_connections.clear();
    m_message = message;
    m_blocker.reset();
    m_checked = false;
    m_checkedRecord.reset();
    // -1 rather than 0, because update() uses 0 when there is no store, and that would pass for a
    // revision already checked.
    m_checkedNotes = -1;
    ++m_checkToken;
    m_services = SuggestionCardServices::shared();
    if (m_message) {
        m_connections.append(connect(m_message.get(), &PersistentModel::valueChanged, this, [this] { update(); }));
        if (m_services.store)
            m_connections.append(
                connect(m_services.store.get(), &MemoryStore::revisionChanged, this, [this] { storeChanged(); }));
        if (m_services.settings)
            m_connections.append(connect(m_services.settings, &UserDefaults::changed, this, [this](const QString &key) {
                if (key == QLatin1String(MemorySettings::kMemoryOnKey))
                    update();
            }));
    }
    emit messageChanged();
    // Not just update(): a keep left unfinished on this answer is carried on as soon as the line
    // takes it up.
    storeChanged();
}

QString SuggestionKeptLineModel::undoControl() const
{
    // No control shows before the first check has answered. During later checks the last verdict
    // stands until the new one arrives.
    if (m_kind != QLatin1String("kept") || !m_checked)
        return QStringLiteral("none");
    if (!m_blocker)
        return QStringLiteral("undo");
    return *m_blocker == MemoryWriter::UndoBlocker::changed ? QStringLiteral("changed") : QStringLiteral("notHeld");
}

void SuggestionKeptLineModel::storeChanged()
{
    // Has to come first, as the test below reads the m_kind it sets. A changed record calls
    // update() alone and so starts no keep from here.
    update();
    // A keep still under way is carried on whenever the notes change.
    if (m_kind == QLatin1String("saving") && m_services.store)
        SuggestionKeeper::keepSuggestion(m_services.store, m_services.settings, m_services.lock, m_message);
}

void SuggestionKeptLineModel::update()
{
    m_kind = QStringLiteral("none");
    m_caption.clear();
    m_text.clear();
    m_title.clear();
    const auto record = m_message ? memoryTurnRecord(*m_message) : std::nullopt;
    // The order of the tests counts: a recorded write decides first, then an end without one, and
    // only a kept answer with neither is still saving.
    if (record && record->suggestion) {
        const SuggestionRecord &kept = *record->suggestion;
        const std::optional<MemoryWrite> write = kept.write();
        if (write && writesNote(write->action)) {
            m_title = write->title;
            if (kept.undone.value_or(false)) {
                m_kind = QStringLiteral("undone");
                m_text = QStringLiteral("Memory change undone.");
            } else {
                m_kind = QStringLiteral("kept");
                const SuggestionCardView::KeptLine line = SuggestionCardView::keptLine(*write, kept.onItsOwn.value_or(false));
                m_caption = line.caption;
                m_text = line.text;
            }
        } else if (write) {
            m_kind = QStringLiteral("failed");
            m_text = write->failureLine().value_or(QString());
        } else if (kept.endedWithoutWrite()) {
            m_kind = QStringLiteral("without");
            m_text = SuggestionCardView::staleLine(kept.step && kept.step->title ? *kept.step->title : QString());
        } else if (kept.answer == SuggestionRecord::Answer::kept) {
            m_kind = QStringLiteral("saving");
            // The line of the suggestion's own step, as the saved-note card
            // words an answer's pending work: off, folder away, or retrying.
            MemoryTurnRecord own;
            own.plan = kept.step ? QList<PlannedBlock>{*kept.step} : QList<PlannedBlock>{};
            // An outcome counts only once the step is done. Done without an outcome gives an empty
            // list, and a step not yet done leaves the writes untouched.
            if (kept.step && kept.step->done)
                own.writes = kept.step->outcome ? QList<MemoryWrite>{*kept.step->outcome} : QList<MemoryWrite>{};
            m_text = MemoryCard::pendingStatus(own, switchOn(m_services.settings, MemorySettings::kMemoryOnKey))
                         .value_or(QStringLiteral("Saving to Memory\u2026"));
        }
    }
    emit contentChanged();
    const qint64 notes = m_services.store ? m_services.store->revision() : 0;
    const std::optional<QByteArray> data = m_message ? m_message->memoryTurnData() : std::nullopt;
    // Undo is checked only for a kept note whose surroundings moved. When the revision goes from 7
    // to 8 one check starts; another update() at 8 with the same record starts none.
    if (m_kind == QLatin1String("kept") && (notes != m_checkedNotes || data != m_checkedRecord)) {
        m_checkedNotes = notes;
        m_checkedRecord = data;
        // Both values were noted above before this call, so an update() that comes while the check
        // is still waiting does not start it twice.
        checkTask(this, m_message, m_services, ++m_checkToken);
    }
}

QCoro::Task<void> SuggestionKeptLineModel::checkTask(QPointer<SuggestionKeptLineModel> self,
                                                     std::shared_ptr<Message> answer, SuggestionCardServices services,
                                                     quint64 token)
{
    const std::optional<MemoryWriter::UndoBlocker> blocker = co_await SuggestionKeeper::undoBlocker(services.store, answer);
    if (!self || self->m_checkToken != token || self->m_message != answer)
        co_return;
    self->m_blocker = blocker;
    self->m_checked = true;
    emit self->contentChanged();
}

void SuggestionKeptLineModel::undo()
{
    // Refused while MemoryApply has the answer in flight; the claim below then keeps out an undo
    // while another action holds the answer.
    if (m_busy || !m_message || !m_services.store || MemoryApply::InFlight::contains(m_message->id()))
        return;
    if (!MemoryApply::joinBusyCards(m_message->id()))
        return;
    m_busy = true;
    emit contentChanged();
    undoTask(this, m_message, m_services);
}

QCoro::Task<void> SuggestionKeptLineModel::undoTask(QPointer<SuggestionKeptLineModel> self,
                                                    std::shared_ptr<Message> answer, SuggestionCardServices services)
{
    std::optional<bool> result;
    {
        // The inner scope gives the claim back before m_busy falls and update() runs, whether or
        // not the undo threw.
        const BusyCard busy{answer->id()};
        try {
            result = co_await SuggestionKeeper::undo(services.store, answer);
        } catch (const std::exception &) {
            qCWarning(suggestionCardLog()) << "the undo of a kept note failed:" << failureForLog(std::current_exception());
        }
    }
    if (!self)
        co_return;
    if (result)
        self->m_undoFailed = !*result;
    self->m_busy = false;
    self->update();
}

QString SuggestionKeptLineModel::savingSymbol() const
{
    if (m_kind != QLatin1String("saving"))
        return QString();
    // Has to match the fallback words in update() letter for letter, since the symbol is chosen by
    // comparing the text. Other saving texts come from MemoryCard::pendingStatus(), so MemoryCard
    // also picks their symbol.
    if (m_text == QStringLiteral("Saving to Memory\u2026"))
        return QStringLiteral("brain.head.profile");
    return MemoryCard::pendingStatusSymbol(m_text);
}

void SuggestionKeptLineModel::openNote()
{
    // update() sets the title only for a write that created, replaced or appended to a note,
    // undone or not, so the other kinds open nothing.
    if (m_title.isEmpty())
        return;
    if (const std::shared_ptr<MemoryCardActions> actions = MemoryCardActions::shared(); actions && actions->openNote)
        actions->openNote(m_title);
}
