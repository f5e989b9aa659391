#pragma once
// What the Skills part of the Memory tab knows: the skills read from the
// notes folder's "Skills" folder, which are switched off, which still lack a
// secret value, the skill whose sheet is open, the deletion waiting for the
// person's yes, whether the import picker shows, and one outcome line.
//
// The model lives on the interface thread and does no file work itself. The
// listing, the import, the deletion and the secrets check are its
// `Operations`; each runs on a worker after the store's launch recovery
// (MemoryStore::runAfterRecovery) and its outcome is applied back here.
//
// A listing can be overtaken by a newer one (an import bumps the revision
// while a reload is still walking the folder): every reload and every
// secrets check carries a generation, and only the newest one applies its
// result, so an older, slower walk never replaces a newer list; a new reload
// also tells the walk it overtook to stop.
//
// Observed fields notify only when their value really changes, so a reload
// that finds nothing new redraws nothing.
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillImportStamp.h"
#include "oru/Skills/SkillShelf.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class UserDefaults;

// A deletion waiting for the person's confirmation: the skill and the store
// identity of the list it was asked from.
struct SkillDeletion
{
    Skill skill;
    QString folder;
    bool operator==(const SkillDeletion &other) const = default;
};

class MemorySkillsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made once by the Memory sidebar")
    Q_PROPERTY(bool complete READ complete NOTIFY completeChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY truncatedChanged)
    Q_PROPERTY(bool importing READ importing WRITE setImporting NOTIFY importingChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
public:
    // The store work the model hands off. Each runs on a worker thread (never
    // the interface thread) and throws the store's or the library's error.
    struct Operations
    {
        // The skills of the notes folder now, under the notes lock.
        std::function<SkillShelf(CancelToken)> list;
        // Imports the picked file or folder after checking the stamp.
        std::function<Skill(const QString &picked, const SkillImportStamp &stamp)> importSkill;
        // Deletes the skill when the store identity is still `folder`.
        std::function<void(const Skill &skill, const QString &folder)> deleteSkill;
        // The slugs of those skills that still lack a value for a name they
        // declare and a command may use.
        std::function<QSet<QString>(const QList<Skill> &skills)> needsSetup;
        // Where Memory lives now; read on the interface thread.
        std::function<SkillImportStamp()> stamp;
    };

    static inline const QString kDisabledKey = QStringLiteral("oru-skills-disabled");

    // The operations over `store`: its skill listing, import and deletion,
    // and its skill secrets.
    static Operations storeOperations(MemoryStore *store);

    // The store's location settings unless `settings` is given; the store's
    // operations unless `operations` is given. Reads only `disabled`.
    MemorySkillsModel(MemoryStore *store, UserDefaults *settings, QStringList featuredOrder,
                      std::optional<Operations> operations = std::nullopt, QObject *parent = nullptr);
    ~MemorySkillsModel() override;

    // ---- observed fields
    const QList<Skill> &skills() const { return m_skills; }
    const std::optional<QString> &folder() const { return m_folder; }
    bool complete() const { return m_complete; }
    bool truncated() const { return m_truncated; }
    const std::optional<SkillLibrary::Bound> &cut() const { return m_cut; }
    const QSet<QString> &disabled() const { return m_disabled; }
    const QSet<QString> &needsSetup() const { return m_needsSetup; }
    const std::optional<Skill> &opened() const { return m_opened; }
    const std::optional<SkillDeletion> &deleteAsk() const { return m_deleteAsk; }
    bool importing() const { return m_importing; }
    const std::optional<QString> &notice() const { return m_notice; }
    QString noticeText() const { return m_notice.value_or(QString()); }
    bool hasNotice() const { return m_notice.has_value(); }

    // ---- plain fields
    // What a row's Try button calls with the skill's example ask; installed
    // by whoever places the section (nothing: no Try buttons), before the
    // section is made: the section's rows read it as they are made.
    std::function<void(const QString &ask)> tryAsk;
    MemoryStore *store() const { return m_store; }
    UserDefaults *settings() const { return m_settings; }
    const QStringList &featuredOrder() const { return m_featuredOrder; }

    // ---- what the views write
    void setOpened(const std::optional<Skill> &skill);
    void setDeleteAsk(const std::optional<SkillDeletion> &deletion);
    void setImporting(bool importing);
    // Re-reads the stored list of skills switched off.
    void readDisabled();

    // ---- operations (interface thread)
    // Reads the list and applies it with `disabled` and `needsSetup`; ends
    // once applied, or at once when a newer reload took over.
    QCoro::Task<void> reload();
    QCoro::Task<void> refreshNeedsSetup();
    // Refuses a skill still downloading with a notice; otherwise asks for
    // the deletion once a list has been read.
    void askDelete(const Skill &skill);
    // Deletes the skill of `deleteAsk` (and clears it); returns at once.
    void confirmDelete();
    // The picked file or folder; nothing for a failed or cancelled pick.
    // Returns at once.
    void importPicked(const std::optional<QString> &picked);

    // How many deletions and imports are running (for tests and the host).
    int working() const { return m_working; }

    // The sentence an error of a skill operation shows to the person.
    static QString errorText(const std::exception_ptr &error);

    static QString readFailedText();
    static QString stillDownloadingText();
    static QString importedText(const QString &name);

signals:
    void skillsChanged();
    void folderChanged();
    void completeChanged();
    void truncatedChanged();
    void cutChanged();
    void disabledChanged();
    void needsSetupChanged();
    void openedChanged();
    void deleteAskChanged();
    void importingChanged();
    void noticeChanged();
    // An import or deletion ended (whatever its outcome).
    void workEnded();

private:
    void applyShelf(const SkillShelf &shelf);
    void applyReadFailure();
    void setNotice(const std::optional<QString> &notice);
    QCoro::Task<void> runDeletion(SkillDeletion deletion);
    QCoro::Task<void> runImport(QString picked, SkillImportStamp stamp);
    // Ends a deletion or an import: one piece of work fewer, its notice shown
    // and workEnded told. Nothing when the model went while it ran.
    static void endWork(const QPointer<MemorySkillsModel> &self, const std::optional<QString> &notice);

    QPointer<MemoryStore> m_store;
    UserDefaults *m_settings;
    QStringList m_featuredOrder;
    Operations m_operations;

    QList<Skill> m_skills;
    std::optional<QString> m_folder;
    bool m_complete = true;
    bool m_truncated = false;
    std::optional<SkillLibrary::Bound> m_cut;
    QSet<QString> m_disabled;
    QSet<QString> m_needsSetup;
    std::optional<Skill> m_opened;
    std::optional<SkillDeletion> m_deleteAsk;
    bool m_importing = false;
    std::optional<QString> m_notice;

    // The newest listing and secrets check started; older ones drop their result.
    quint64 m_listGeneration = 0;
    quint64 m_setupGeneration = 0;
    int m_working = 0;
    CancelSource m_life;
    // The running listing's own stop, linked to the model's life.
    CancelSource m_listing;
};
