/*
 * Keeps counts for a privacy report and builds its rows from them on demand. Chat counts come from
 * recount(), run at construction and after each didSave of the container, while the note count
 * comes from a coroutine started by appear() or memoryRevisionChanged(). Consent and the memory
 * switch are not cached but read through the defaults whenever a text is built. New values are
 * announced with changed(), after which sections() has to be read again; the consent sheet has its
 * own flag and signal.
 */
#include "oru/Privacy/PrivacyReport.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/AIConsentChoice.h"

#include <QVariantMap>

namespace {

const QLoggingCategory &reportLog()
{
    return ORU_LOG_APP("privacy");
}

QVariantMap row(const QString &title, const QString &detail, bool highlighted = false)
{
    return {{QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("title"), title},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("highlighted"), highlighted}};
}

// Carries no "detail" or "highlighted", so a reader has to check "kind" before asking for them.
QVariantMap button(const QString &title)
{
    return {{QStringLiteral("kind"), QStringLiteral("button")}, {QStringLiteral("title"), title}};
}

QVariantMap section(const QString &title, const QVariantList &rows)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("rows"), rows}};
}

// Compares with the one raw value that means allowed, so a declined, missing or unknown value
// counts as not allowed.
bool consentAllowed(const QString &raw)
{
    return raw == AIDataConsentStore::toRaw(AIDataConsent::allowed);
}

} // namespace

// Chats are counted here, but the note count stays empty until appear() has run its task, so the
// Memory row starts as "notes folder unavailable".
PrivacyReportView::PrivacyReportView(std::shared_ptr<ModelContainer> container, PrivacyReportMemory memory,
                                     UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_container(std::move(container)), m_memory(std::move(memory)), m_defaults(defaults)
{
    if (m_container) {
        // Saves of other threads' contexts arrive queued on this object's thread.
        connect(m_container.get(), &ModelContainer::didSave, this, [this] { recount(); });
    }
    connect(&this->defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(AIDataConsentStore::kDefaultsKey) || key == QLatin1String(kMemoryOnKey))
            emit changed();
    });
    recount();
}

// A note count still running is not cancelled; its QPointer turns null and the answer is dropped.
PrivacyReportView::~PrivacyReportView() = default;

// The pointer is not owned, so defaults passed in must outlive this view.
UserDefaults &PrivacyReportView::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// ---------------------------------------------------------------- counts

void PrivacyReportView::recount()
{
    if (!m_container)
        return;
    ModelContext &context = m_container->mainContext();
    try {
        // All three counts go into locals first, so a throw from the last one leaves the three
        // shown numbers as a matching set.
        const int conversations = context.fetchCount<Conversation>();
        const int saved = context.fetchCount(FetchDescriptor<Conversation>(Conversation::Key::saved == true));
        const int messages = context.fetchCount<Message>();
        // A save that alters none of the counts sends no signal. Marking one of 5 chats as saved
        // turns 5/0 into 5/1 and does.
        if (conversations == m_conversations && saved == m_saved && messages == m_messages)
            return;
        m_conversations = conversations;
        m_saved = saved;
        m_messages = messages;
        emit changed();
    } catch (...) {
        qCWarning(reportLog()) << "the privacy report could not count the stored chats:"
                               << failureForLog(std::current_exception())
                               << "- it keeps the last counts until the next save";
    }
}

bool PrivacyReportView::memoryOn() const
{
    return defaults().boolOr(QLatin1String(kMemoryOnKey), true);
}

// The installed callback wins, since it can also tell whether the lock was opened in this launch;
// the setting alone cannot.
bool PrivacyReportView::memoryLocked() const
{
    if (m_memory.isLocked)
        return m_memory.isLocked();
    // A missing value or one that is not a flag keeps the lock on.
    return defaults().boolOr(QLatin1String(kMemoryLockKey), true);
}

void PrivacyReportView::appear()
{
    countNotes();
}

void PrivacyReportView::memoryRevisionChanged()
{
    countNotes();
}

void PrivacyReportView::countNotes()
{
    // A newer count supersedes one still running: its answer is dropped.
    const quint64 generation = ++m_countGeneration;
    // The lock is asked here, on the main thread, and the callbacks are copied, so the worker
    // needs nothing from the view. With two quick calls numbered 1 and 2, the answer of 1 finds
    // generation 2 and is ignored.
    countNotesTask(QPointer<PrivacyReportView>(this), generation, memoryLocked(), m_memory);
}

// Static, with its arguments taken by value: they live in the coroutine frame, so the task can go
// on after the view is destroyed.
QCoro::Task<void> PrivacyReportView::countNotesTask(QPointer<PrivacyReportView> self, quint64 generation, bool locked,
                                                    PrivacyReportMemory memory)
{
    std::optional<int> count;
    if (memory.countNotes) {
        try {
            if (memory.recovered)
                co_await memory.recovered();
            auto work = [countNotes = memory.countNotes, locked] { return countNotes(locked); };
            count = co_await onWorker(work);
        } catch (...) {
            qCWarning(reportLog()) << "the notes could not be counted:" << failureForLog(std::current_exception())
                                   << "- the report says the notes folder is unavailable";
        }
    }
    // Both checks come after the last co_await, because the view can go away or start a newer
    // count while this one is suspended.
    if (self && self->m_countGeneration == generation)
        self->setNoteCount(count);
}

void PrivacyReportView::setNoteCount(std::optional<int> count)
{
    // An empty optional differs from 0, so going from no count to an empty folder still signals.
    if (m_noteCount == count)
        return;
    m_noteCount = count;
    emit changed();
}

// ---------------------------------------------------------------- consent

QString PrivacyReportView::aiDataConsent() const
{
    return AIConsentChoice::decision(defaults());
}

void PrivacyReportView::consentButtonClicked()
{
    if (consentAllowed(aiDataConsent())) {
        // Turning cloud AI off takes effect at once, without a question.
        AIConsentChoice::choose(defaults(), AIDataConsentStore::toRaw(AIDataConsent::declined));
        return;
    }
    setShowConsent(true);
}

// The answer is not passed in; the texts read it from the defaults. The flag must be cleared here,
// or the next setShowConsent(true) would see no change, send no signal and leave the sheet shut.
void PrivacyReportView::consentSheetFinished()
{
    setShowConsent(false);
}

void PrivacyReportView::setShowConsent(bool show)
{
    if (m_showConsent == show)
        return;
    m_showConsent = show;
    emit showConsentChanged();
}

// ---------------------------------------------------------------- texts

QString PrivacyReportView::conversationsDetail() const
{
    return QStringLiteral("%1 (%2 saved)").arg(m_conversations).arg(m_saved);
}

QString PrivacyReportView::messagesDetail() const
{
    return QString::number(m_messages);
}

// A count of 1 with memory on gives "1 note, on", 0 with it off gives "0 notes, off", and no count
// with it on gives "notes folder unavailable, on".
QString PrivacyReportView::memoryDetailFor(std::optional<int> noteCount, bool memoryOn)
{
    QString text;
    if (noteCount)
        text = QString::number(*noteCount) + (*noteCount == 1 ? QStringLiteral(" note, ") : QStringLiteral(" notes, "));
    else
        text = QStringLiteral("notes folder unavailable, ");
    return text + (memoryOn ? QStringLiteral("on") : QStringLiteral("off"));
}

QString PrivacyReportView::memoryDetail() const
{
    return memoryDetailFor(m_noteCount, memoryOn());
}

QString PrivacyReportView::consentDetail() const
{
    return consentAllowed(aiDataConsent()) ? QStringLiteral("allowed")
                                           : QStringLiteral("not allowed; cloud requests are blocked");
}

QString PrivacyReportView::consentButtonTitle() const
{
    return consentAllowed(aiDataConsent()) ? tr("Turn Off Cloud AI") : tr("Review and Allow Cloud AI\u2026");
}

// Built afresh at each read, so a list already handed out keeps its old counts and consent texts.
QVariantList PrivacyReportView::sections() const
{
    return {
        section(QStringLiteral("On our server"),
                {row(QStringLiteral("Your conversations stored"), QStringLiteral("0 \u2014 by design"), true),
                 row(QStringLiteral("Your answers in flight"), QStringLiteral("deleted on delivery or expiry \u2014 48h max")),
                 row(QStringLiteral("Your name, email, phone"), QStringLiteral("never collected")),
                 row(QStringLiteral("Your IP in logs"), QStringLiteral("not recorded"))}),
        section(QStringLiteral("On this device"),
                {row(QStringLiteral("Conversations"), conversationsDetail()),
                 row(QStringLiteral("Messages"), messagesDetail()),
                 row(QStringLiteral("The tide"), QStringLiteral("washes chats 7 days after last activity")),
                 row(QStringLiteral("Memory"), memoryDetail())}),
        section(QStringLiteral("What leaves when you ask"),
                {row(QStringLiteral("Cloud AI permission"), consentDetail(), true),
                 button(consentButtonTitle()),
                 row(QStringLiteral("Question + chosen context"), QStringLiteral("over TLS, only for your request")),
                 row(QStringLiteral("AI processing"),
                     QStringLiteral("Tinfoil\u2019s enclave, DeepInfra, Fireworks AI, Groq, or Cerebras")),
                 row(QStringLiteral("Web research"), QStringLiteral("search queries go to Exa Labs and Brave")),
                 row(QStringLiteral("Photos"), QStringLiteral("DeepInfra, or Groq or Fireworks AI when DeepInfra is unavailable")),
                 row(QStringLiteral("Grounded answers"), QStringLiteral("citations verified (the truth pass)"), true)}),
        section(QStringLiteral("What we cannot do"),
                {row(QStringLiteral("Read your history"), QStringLiteral("it isn't here")),
                 row(QStringLiteral("Recover your key"), QStringLiteral("only you hold it")),
                 row(QStringLiteral("Link you to a payment"), QStringLiteral("Lightning keeps that side"))}),
    };
}
