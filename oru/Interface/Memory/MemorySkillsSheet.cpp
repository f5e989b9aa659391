/*
 * Backs one skill's sheet with two reads in sequence, first the skill's text and then its file
 * list, each handed to the store through runAfterRecovery. load() drives both and replaces the
 * CancelSource in m_loading, so a newer load, done() or the destructor makes the earlier one drop
 * its result. Results land in m_shown, m_files and m_failure, and a change signal goes out when
 * the value differs. The lock state is followed separately, through two observers that meet in
 * refreshLocked(). keysOperations has to be set before the first load, which may build the secrets
 * editor from it.
 */
#include "oru/Interface/Memory/MemorySkillsSheet.h"

#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSecrets.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QLoggingCategory>

#include <utility>

namespace {

const QLoggingCategory &memorySkillsSheetLog()
{
    return ORU_LOG_APP("skills");
}

struct TextStep
{
    std::function<QString(const QString &, CancelToken)> read;
    QString slug;
    QString operator()(CancelToken token) const
    {
        // Checked again here because the step may have waited for the recovery; a sheet closed
        // meanwhile costs no disk read.
        token.throwIfCancelled();
        return read(slug, token);
    }
};

struct FilesStep
{
    std::function<SkillLibrary::Walk(const QString &, CancelToken)> files;
    QString slug;
    SkillLibrary::Walk operator()(CancelToken token) const
    {
        token.throwIfCancelled();
        return files(slug, token);
    }
};

} // namespace

MemorySkillsSheetModel::MemorySkillsSheetModel(Skill skill, MemoryStore *store, std::function<void()> keysChanged,
                                               MemoryLock *lock, UserDefaults *lockSettings,
                                               std::optional<Reads> reads, QObject *parent)
    : QObject(parent),
      m_skill(std::move(skill)),
      m_store(store ? store : &MemoryStore::shared()),
      m_keysChanged(std::move(keysChanged)),
      m_lock(lock ? lock : &MemoryLock::shared()),
      m_lockSettings(lockSettings ? lockSettings : &UserDefaults::standard()),
      m_reads(reads ? std::move(*reads) : storeReads(m_store))
{
    connect(m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemorySkillsSheetModel::refreshLocked);
    m_lockSettings->observe(MemoryLock::kLockSettingKey, this, [this] { refreshLocked(); });
    // Sets the baseline refreshLocked() compares with, so the first signal means a real change
    // from the state at construction.
    m_locked = locked();
}

MemorySkillsSheetModel::~MemorySkillsSheetModel()
{
    m_loading.cancel();
}

QString MemorySkillsSheetModel::doneLabel() const
{
    return QStringLiteral("Done");
}

QString MemorySkillsSheetModel::versionLine() const
{
    return QStringLiteral("Version ") + displayed().version;
}

QVariantList MemorySkillsSheetModel::fileRows() const
{
    QVariantList rows;
    for (const QString &path : m_files) {
        // The whole path is compared, so a file of the same name in a subfolder keeps the plain
        // symbol.
        const bool skillFile = path == QLatin1String(SkillLibrary::kSkillFileName);
        rows.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("symbol"), skillFile ? QStringLiteral("doc.richtext") : QStringLiteral("doc")}});
    }
    return rows;
}

QString MemorySkillsSheetModel::filesHeading() const
{
    return QStringLiteral("Files");
}

QString MemorySkillsSheetModel::filesNote() const
{
    return QStringLiteral("Not every file is listed: some are still downloading, or there are too many to show.");
}

bool MemorySkillsSheetModel::locked() const
{
    // A lock object that has gone away counts as not unlocked: with the setting on, the content
    // stays covered.
    return MemoryLock::lockSettingOn(*m_lockSettings) && !(m_lock && m_lock->unlockedThisLaunch());
}

void MemorySkillsSheetModel::refreshLocked()
{
    const bool now = locked();
    if (now == m_locked)
        return;
    m_locked = now;
    emit lockedChanged();
}

QString MemorySkillsSheetModel::lockedText() const
{
    return QStringLiteral("Memory is locked. Unlock it to read and edit your notes.");
}

QString MemorySkillsSheetModel::unlockLabel() const
{
    return QStringLiteral("Unlock Memory");
}

QString MemorySkillsSheetModel::lockSymbol() const
{
    return QStringLiteral("lock.fill");
}

void MemorySkillsSheetModel::setFailure(const std::optional<QString> &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    emit failureChanged();
}

QCoro::Task<void> MemorySkillsSheetModel::load()
{
    // The model can be destroyed during either co_await, so members are reached through this
    // guarded pointer afterwards, never through a bare this.
    QPointer<MemorySkillsSheetModel> self(this);
    QPointer<MemoryStore> store = m_store;
    m_loading.cancel();
    m_loading = CancelSource();
    const CancelToken token = m_loading.token();
    // Made before the reads, so the editor appears even if they fail, and once only, so a second
    // load keeps the editor already in use.
    if (!m_skill.secrets.isEmpty() && !m_keys) {
        m_keys = new SkillSecretsModel(m_skill, store, keysOperations, this);
        m_keys->changed = m_keysChanged;
        emit keysChanged();
    }
    // Counts a load that finished or failed; the returns for Cancelled and for a stale token skip
    // it.
    const auto end = [self] {
        if (!self)
            return;
        ++self->m_loadsEnded;
        emit self->loadEnded();
    };
    if (!store) {
        end();
        co_return;
    }

    const TextStep textStep{m_reads.skillText, m_skill.slug};
    QString text;
    try {
        text = co_await store->runAfterRecovery(textStep, token);
    } catch (const Cancelled &) {
        co_return; // the sheet closed
    } catch (...) {
        qCInfo(memorySkillsSheetLog()) << "a skill's SKILL.md could not be read again:" << failureForLog(std::current_exception())
                      << "- the sheet keeps the list's copy and says why";
        if (self && !token.isCancelled())
            self->setFailure(MemorySkillsModel::errorText(std::current_exception()));
        end();
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    // Text that no longer parses leaves the list's copy on display.
    std::optional<Skill> fresh = Skill::parse(self->m_skill.slug, text, self->m_skill.modified);
    // m_shown starts empty, so the first text that parses emits shownChanged even when it equals
    // the list's copy.
    if (fresh != self->m_shown) {
        self->m_shown = std::move(fresh);
        emit self->shownChanged();
    }

    const FilesStep filesStep{self->m_reads.files, self->m_skill.slug};
    SkillLibrary::Walk walk;
    try {
        walk = co_await store->runAfterRecovery(filesStep, token);
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        qCInfo(memorySkillsSheetLog()) << "a skill's files could not be listed:" << failureForLog(std::current_exception())
                      << "- the sheet shows no file list and says why";
        if (self && !token.isCancelled())
            self->setFailure(MemorySkillsModel::errorText(std::current_exception()));
        end();
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    QStringList paths;
    for (const SkillLibrary::PlainFile &file : walk.files)
        paths.append(file.path);
    // A walk of three files with cut set gives false here, and the note shows under the three
    // rows; with no files at all the note stays hidden.
    const bool all = !walk.loading && !walk.cut;
    if (paths != self->m_files || all != self->m_allFiles) {
        self->m_files = paths;
        self->m_allFiles = all;
        emit self->filesChanged();
    }
    // An earlier failure is cleared only here, after both reads succeeded, so a reload that gets
    // the text but not the files still shows an error.
    self->setFailure(std::nullopt);
    end();
}

void MemorySkillsSheetModel::appeared()
{
    // A QCoro task starts at once and keeps running when its handle is dropped.
    [[maybe_unused]] auto loading = load();
}

void MemorySkillsSheetModel::done()
{
    m_loading.cancel();
    emit dismissRequested();
}

void MemorySkillsSheetModel::unlock()
{
    if (m_lock)
        m_lock->unlock();
}
