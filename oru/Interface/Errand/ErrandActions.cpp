/*
 * Builds an errand's menu from the runner's current task and carries out the chosen item. The item
 * list is computed afresh on each read, and trigger() checks a key against it before acting, so
 * display and action follow the same conditions. Sharing runs through a coroutine that writes a
 * file and then offers it; remembering runs through a callback that clears a busy flag and sets a
 * line to show. Deleting takes two steps: the item raises a confirmation flag, and
 * confirmDeleteNow() runs the delete.
 */
#include "oru/Interface/Errand/ErrandActions.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/Errand/ErrandPin.h"
#include "oru/Interface/Errand/ErrandRename.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

namespace {

// These keys tie items() to trigger(). A new item needs a branch there too: without one, trigger()
// would return true and do nothing.
const QString kShare = QStringLiteral("share");
const QString kRemember = QStringLiteral("remember");
const QString kCopy = QStringLiteral("copy");
const QString kStop = QStringLiteral("stop");
const QString kPin = QStringLiteral("pin");
const QString kRename = QStringLiteral("rename");
const QString kDelete = QStringLiteral("delete");
const QString kDivider = QStringLiteral("divider");

QVariantMap item(const QString &key, const QString &title, const QString &symbol, bool enabled = true,
                 bool destructive = false)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("title"), title},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("destructive"), destructive}};
}

} // namespace

// Separators and control characters turn into spaces, runs of spaces shrink to one, then leading
// dots go so the file is not hidden. "..a/b: c" becomes "..a b c" and ends as "a b c.md"; a title
// of nothing but dots falls back to "Errand result.md".
QString ErrandActionServices::shareName(const OruTask &task)
{
    QString name;
    for (const QChar c : task.title) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            name.append(u' ');
        else
            name.append(c);
    }
    name = name.simplified();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("Errand result");
    return name + QStringLiteral(".md");
}

namespace {

// Strings and callbacks are taken by value because the coroutine goes on after its caller has
// returned; references would dangle across the co_await.
QCoro::Task<void> writeThenOffer(QString folder, QString text, QString name,
                                 std::function<void(const QUrl &)> offer, std::function<void(const QString &)> tell)
{
    const QString path = QDir(folder).filePath(name);
    auto write = [folder, path, data = text.toUtf8()]() -> FileOps::Result {
        // The name comes from the errand's title: it must stay a plain name
        // inside the folder.
        if (!PrivateFiles::makeFolder(folder))
            return FileOps::Result::failure(EIO, QStringLiteral("the folder could not be made"));
        // Two tests, since a path can be inside the folder and still sit in a subfolder of it:
        // "x/y.md" is inside, but its parent is not the folder itself.
        if (!FileOps::isInside(folder, path) || QFileInfo(path).dir() != QDir(folder))
            return FileOps::Result::failure(EINVAL, QStringLiteral("the name leaves the folder"));
        return FileOps::writeAtomically(path, data, 0600);
    };
    FileOps::Result written;
    try {
        QCoro::Task<FileOps::Result> writing = onWorker(write);
        written = co_await std::move(writing);
    } catch (...) {
        // An exception from the worker becomes an ordinary failed result, so both kinds of failure
        // reach the person through the one branch below.
        written = FileOps::Result::failure(EIO, failureForLog(std::current_exception()));
    }
    if (!written) {
        qCWarning(ORU_LOG_APP("Errand")) << "writing a result to share failed:" << written.error
                                         << "; the person is told and nothing is offered";
        if (tell)
            tell(QString::fromUtf8(ErrandActionServices::kShareFailed));
        co_return;
    }
    offer(QUrl::fromLocalFile(path));
}

} // namespace

ErrandActionServices::Share ErrandActionServices::shareInErrandFolder(const TaskStore *store, const QUuid &errand,
                                                                      std::function<void(const QUrl &file)> offer,
                                                                      std::function<void(const QString &sentence)> tell)
{
    // An empty Share is the signal items() looks for: it leaves the Share item out rather than
    // listing one that fails.
    if (!store || !offer || errand.isNull())
        return {};
    return shareAsFile(QDir(store->folder(errand)).filePath(QStringLiteral("shared")), std::move(offer),
                       std::move(tell));
}

ErrandActionServices::Share ErrandActionServices::shareAsFile(QString folder,
                                                               std::function<void(const QUrl &)> offer,
                                                               std::function<void(const QString &)> tell)
{
    if (folder.isEmpty() || !offer)
        return {};
    // The task returned by writeThenOffer() is dropped on purpose: a QCoro task starts at once and
    // runs on without its handle. The outcome therefore comes back through offer or tell, not to
    // the caller.
    return [folder, offer, tell](const QString &text, const QString &name) {
        writeThenOffer(folder, text, name, offer, tell);
    };
}

ErrandActionServices::Remember ErrandActionServices::rememberInNotes(std::shared_ptr<MemoryStore> store)
{
    if (!store)
        return {};
    // The closure shares ownership of the store, which keeps it alive for as long as a copy of
    // this action exists.
    return [store](OruTask task, QString result) {
        return rememberErrandResultInBackground(store, std::move(task), std::move(result));
    };
}

TaskActionsMenu::TaskActionsMenu(std::shared_ptr<TaskRunner> runner, TaskRunners &runners,
                                 DeleteAction deleteErrand, ErrandActionServices services, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_delete(std::move(deleteErrand))
    , m_services(std::move(services))
{
    Q_ASSERT(m_runner);
    // The rename alert must exist before the pin button, whose problem callback captures it: a
    // failed pin shows its message in the same alert.
    m_rename = new TaskRenameAlert(runners, this);
    // The pin button's getter holds the runner weakly, so it does not prolong the runner's life;
    // with the runner gone it reads a default task.
    std::weak_ptr<TaskRunner> weak = m_runner;
    m_pin = new TaskPinButton(
        runners, [weak] { return weak.lock() ? weak.lock()->task() : OruTask{}; },
        [rename = QPointer<TaskRenameAlert>(m_rename)](const QString &problem) {
            if (rename)
                rename->setProblem(problem);
        },
        this);
    // The pin is refreshed before the signal, so a view that reads the menu in response finds the
    // pin up to date. The signal also renews deleteTitle, which quotes the task's title.
    connect(m_runner.get(), &TaskRunner::taskChanged, this, [this] {
        m_pin->refresh();
        emit itemsChanged();
    });
}

TaskActionsMenu::~TaskActionsMenu() = default;

QVariantList TaskActionsMenu::items() const
{
    const OruTask &task = m_runner->task();
    QVariantList list;
    // Result and status are tested separately: a task that has a result but is not finished lists
    // the result items and Stop together.
    if (task.result) {
        if (m_services.share)
            list.append(item(kShare, QStringLiteral("Share"), QStringLiteral("square.and.arrow.up")));
        if (m_services.remember)
            list.append(item(kRemember, QStringLiteral("Remember"), QStringLiteral("brain"), !m_remembering));
        list.append(item(kCopy, QStringLiteral("Copy result"), QStringLiteral("doc.on.doc")));
    }
    if (!isFinished(task.status))
        list.append(item(kStop, QStringLiteral("Stop errand"), QStringLiteral("stop.circle")));
    list.append(item(kDivider, {}, {}));
    list.append(item(kPin, TaskPinButton::title(task), TaskPinButton::symbol(task), TaskPinButton::canChange(task)));
    list.append(item(kRename, QStringLiteral("Rename\u2026"), QStringLiteral("pencil"), TaskPinButton::canChange(task)));
    list.append(item(kDivider, {}, {}));
    list.append(item(kDelete, QStringLiteral("Delete errand"), QStringLiteral("trash"), true, true));
    return list;
}

QStringList TaskActionsMenu::itemKeys() const
{
    QStringList keys;
    for (const QVariant &entry : items())
        keys.append(entry.toMap().value(QStringLiteral("key")).toString());
    return keys;
}

QString TaskActionsMenu::deleteTitle() const
{
    return QStringLiteral("Delete \u201C") + m_runner->task().title + QStringLiteral("\u201D?");
}

QString TaskActionsMenu::deleteMessage() const
{
    return QStringLiteral("The errand, its steps and its workspace go for good. A running errand stops first.");
}

bool TaskActionsMenu::trigger(const QString &key)
{
    // The list is rebuilt here because the errand may have changed since the menu was drawn. While
    // a save is under way, "remember" is offered but disabled, so a second press returns false.
    // Dividers count as enabled items, hence the explicit test against their key.
    bool offered = false;
    bool enabled = false;
    for (const QVariant &entry : items()) {
        const QVariantMap map = entry.toMap();
        if (key != kDivider && map.value(QStringLiteral("key")).toString() == key) {
            offered = true;
            enabled = map.value(QStringLiteral("enabled")).toBool();
        }
    }
    if (!offered || !enabled) {
        qCInfo(ORU_LOG_APP("Errand")) << "the errand menu does not offer" << key << "now; nothing happens";
        return false;
    }
    const OruTask task = m_runner->task();
    if (key == kShare) {
        // The service is called unchecked because items() lists Share only when it is set, and the
        // check above has just confirmed that.
        m_services.share(task.result.value_or(QString()), ErrandActionServices::shareName(task));
    } else if (key == kRemember) {
        remember();
    } else if (key == kCopy) {
        const QString text = task.result.value_or(QString());
        if (m_services.copy)
            m_services.copy(text);
        else if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    } else if (key == kStop) {
        m_runner->stop();
    } else if (key == kPin) {
        m_pin->toggle();
    } else if (key == kRename) {
        m_rename->setTask(task);
    } else if (key == kDelete) {
        setConfirmDelete(true);
    }
    return true;
}

void TaskActionsMenu::remember()
{
    const OruTask task = m_runner->task();
    // The flag goes up before the save starts, which greys the item out and lets a quick answer
    // clear it afterwards. Two signals are needed: itemsChanged for the item, rememberLineChanged
    // for the remembering property.
    m_remembering = true;
    emit itemsChanged();
    emit rememberLineChanged();
    // The save can outlast the menu; the guarded pointer then drops the answer.
    auto done = [self = QPointer<TaskActionsMenu>(this)](const RememberedErrandResult &outcome) {
        if (self)
            self->rememberFinished(outcome);
    };
    rememberThenTell(m_services.remember, task, task.result.value_or(QString()), done);
}

void TaskActionsMenu::rememberFinished(const RememberedErrandResult &outcome)
{
    // Cleared before setRememberLine(), whose signal also announces the remembering property; the
    // other order would let views read the old value.
    m_remembering = false;
    emit itemsChanged();
    if (outcome.title)
        setRememberLine(QStringLiteral("Oru saved this to Memory as \"") + *outcome.title + QStringLiteral("\"."));
    else
        setRememberLine(outcome.failure);
}

void TaskActionsMenu::confirmDeleteNow()
{
    // Without a raised confirmation nothing is deleted. Lowering the flag before the delete runs
    // also makes a second press do nothing.
    if (!m_confirmDelete)
        return;
    setConfirmDelete(false);
    if (m_delete)
        m_delete();
}

void TaskActionsMenu::cancelDelete()
{
    setConfirmDelete(false);
}

void TaskActionsMenu::dismissRemember()
{
    setRememberLine(std::nullopt);
}

void TaskActionsMenu::setConfirmDelete(bool on)
{
    if (on == m_confirmDelete)
        return;
    m_confirmDelete = on;
    emit confirmDeleteChanged();
}

// Signals even when the text is unchanged, which rememberFinished() relies on. No value hides the
// alert, whereas an empty string would still show it.
void TaskActionsMenu::setRememberLine(std::optional<QString> line)
{
    m_rememberLine = std::move(line);
    emit rememberLineChanged();
}
