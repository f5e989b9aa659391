/*
 * Connects the skills model to the dialogs and the sheet around the Memory screens, and reloads
 * the skill list when it may be outdated. The model's flags drive everything: the host passes
 * their changes on as its own signals, and the dialogs' outcomes go back into the model, which
 * signals again. Reloading follows a key made of the store revision and the unlock state, and
 * happens only while shown and not behind the lock. The views struct at the end builds the model,
 * the section and the host together.
 */
#include "oru/Interface/Memory/MemorySkillsHost.h"

#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/MemorySkillsSheet.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/FeaturedSkills.h"
#include "oru/Skills/SkillLibrary.h"

#include <QFileInfo>

MemorySkillsHostModel::MemorySkillsHostModel(MemorySkillsModel *model, MemoryLock *lock, UserDefaults *lockSettings,
                                             QObject *parent)
    : QObject(parent),
      m_model(model),
      m_lock(lock ? lock : &MemoryLock::shared()),
      m_lockSettings(lockSettings ? lockSettings : &UserDefaults::standard())
{
    // The model must not be null, since its signals are connected and its store is read here; the
    // store may be null. The closing syncSheet() picks up a skill that was already open.
    connect(model, &MemorySkillsModel::deleteAskChanged, this, &MemorySkillsHostModel::confirmingChanged);
    connect(model, &MemorySkillsModel::importingChanged, this, &MemorySkillsHostModel::pickingChanged);
    connect(model, &MemorySkillsModel::openedChanged, this, &MemorySkillsHostModel::syncSheet);
    if (MemoryStore *store = model->store())
        connect(store, &MemoryStore::revisionChanged, this, &MemorySkillsHostModel::keyMayHaveChanged);
    connect(m_lock, &MemoryLock::unlockedThisLaunchChanged, this, &MemorySkillsHostModel::keyMayHaveChanged);
    syncSheet();
}

MemorySkillsHostModel::~MemorySkillsHostModel() = default;

QString MemorySkillsHostModel::reloadKey() const
{
    const qint64 revision = m_model && m_model->store() ? m_model->store()->revision() : 0;
    const bool unlocked = m_lock && m_lock->unlockedThisLaunch();
    return QString::number(revision) + QLatin1Char('#') + (unlocked ? QStringLiteral("true") : QStringLiteral("false"));
}

void MemorySkillsHostModel::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
    // Clearing the key forgets the last reload, so each new showing starts one even if nothing
    // changed while hidden.
    m_runningKey.clear();
    if (shown)
        startReload();
}

void MemorySkillsHostModel::keyMayHaveChanged()
{
    // Changes while hidden can be skipped because setShown(true) reloads anyway. A signal that
    // leaves the key as it was does not bring a second read.
    if (!m_shown || reloadKey() == m_runningKey)
        return;
    startReload();
}

void MemorySkillsHostModel::startReload()
{
    // Recorded before the lock test. With the lock closed, a store change from 12 to 13 records
    // "13#false" and reads nothing; unlocking then gives "13#true", which differs and brings the
    // read.
    m_runningKey = reloadKey();
    if (!m_model)
        return;
    // Behind Memory's lock nothing is read until the owner opens it; the
    // unlock changes the key and brings the reload.
    if (MemoryLock::lockSettingOn(*m_lockSettings) && !(m_lock && m_lock->unlockedThisLaunch()))
        return;
    ++m_reloadsStarted;
    // A reload started later supersedes this one inside the model.
    [[maybe_unused]] auto reloading = m_model->reload();
}

bool MemorySkillsHostModel::confirming() const
{
    return m_model && m_model->deleteAsk().has_value();
}

QString MemorySkillsHostModel::confirmTitle() const
{
    if (!confirming())
        return {};
    return QStringLiteral("Delete \u201C") + m_model->deleteAsk()->skill.name + QStringLiteral("\u201D?");
}

QString MemorySkillsHostModel::confirmMessage() const
{
    return QStringLiteral("Its folder leaves Memory for good, on every device that shares this folder.");
}

QString MemorySkillsHostModel::deleteLabel() const
{
    return QStringLiteral("Delete skill");
}

QString MemorySkillsHostModel::cancelLabel() const
{
    return QStringLiteral("Cancel");
}

void MemorySkillsHostModel::confirmDelete()
{
    if (m_model)
        m_model->confirmDelete();
}

void MemorySkillsHostModel::cancelDelete()
{
    if (m_model)
        m_model->setDeleteAsk(std::nullopt);
}

void MemorySkillsHostModel::syncSheet()
{
    const std::optional<Skill> opened = m_model ? m_model->opened() : std::nullopt;
    // The same skill is still open, so its sheet is kept and not rebuilt. A skill that compares
    // unequal gets a new sheet.
    if (m_sheet && opened && m_sheet->skill() == *opened)
        return;
    // The old sheet goes only after the views were told: a form still
    // showing it must not see it vanish first.
    MemorySkillsSheetModel *const old = m_sheet;
    m_sheet = nullptr;
    if (opened) {
        // The sheet's callback holds a QPointer, so it does nothing if the model has gone before
        // the keys change.
        QPointer<MemorySkillsModel> model = m_model;
        // Changed keys redraw the list's "Needs setup" marks.
        const auto keysChanged = [model] {
            if (model) {
                [[maybe_unused]] auto refreshing = model->refreshNeedsSetup();
            }
        };
        m_sheet = new MemorySkillsSheetModel(*opened, m_model->store(), keysChanged, m_lock, m_lockSettings,
                                             std::nullopt, this);
        connect(m_sheet, &MemorySkillsSheetModel::dismissRequested, this, &MemorySkillsHostModel::closeSheet);
    }
    emit sheetChanged();
    // Deletion is deferred because closeSheet() can lead here from the old sheet's own
    // dismissRequested signal; deleting it at once would destroy the sender while that signal is
    // still running.
    if (old)
        old->deleteLater();
}

void MemorySkillsHostModel::closeSheet()
{
    if (m_model)
        m_model->setOpened(std::nullopt);
}

bool MemorySkillsHostModel::picking() const
{
    return m_model && m_model->importing();
}

QString MemorySkillsHostModel::pickerTitle() const
{
    return QStringLiteral("Import skill");
}

QStringList MemorySkillsHostModel::pickerFilters() const
{
    return {QStringLiteral("Skills (SKILL.md *.md *.markdown *.txt)"), QStringLiteral("All files (*)")};
}

std::optional<QString> MemorySkillsHostModel::importSource(const QUrl &chosen)
{
    if (!chosen.isValid() || !chosen.isLocalFile())
        return std::nullopt;
    const QFileInfo info(chosen.toLocalFile());
    // For example, /home/me/trip/SKILL.md imports /home/me/trip, while /home/me/notes.md imports
    // that file itself. The comparison is case-sensitive, so skill.md counts as an ordinary file.
    if (info.fileName() == QLatin1String(SkillLibrary::kSkillFileName))
        return info.absolutePath();
    return info.absoluteFilePath();
}

void MemorySkillsHostModel::picked(const QUrl &chosen)
{
    if (!m_model)
        return;
    // The flag goes down before the import starts, so the chooser closes whatever the import does.
    // A location that is not a local file reaches importPicked() as an empty optional.
    m_model->setImporting(false);
    m_model->importPicked(importSource(chosen));
}

void MemorySkillsHostModel::pickCancelled()
{
    if (m_model)
        m_model->setImporting(false);
}

// ---------------------------------------------------------------- what the sidebar places

MemorySkillsViews MemorySkillsViews::make(QObject *owner, MemoryStore *store, MemoryLock *lock, UserDefaults *standard)
{
    MemorySkillsViews views;
    // Built first because the section and the host both take it, and the host's constructor
    // already reads it.
    views.model = new MemorySkillsModel(store, nullptr, FeaturedSkills::ids(), std::nullopt, owner);
    views.model->tryAsk = &MemorySkillsViews::handToComposer;
    views.section = new MemorySkillsSectionModel(views.model, standard, owner);
    views.host = new MemorySkillsHostModel(views.model, lock, standard, owner);
    return views;
}

void MemorySkillsViews::handToComposer(const QString &ask)
{
    ComposerFillHub::handOver(ask);
}
