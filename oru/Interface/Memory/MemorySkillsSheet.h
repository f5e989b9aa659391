#pragma once
// One skill in full, in a sheet: its name, description and version, its
// SKILL.md body as Markdown, the files of its folder and, when it declares
// secret names, the editor of their values.
//
// Each opening reads "SKILL.md" and the folder's files again, so the sheet
// shows the skill as it is on disk now; until the reads end it shows the
// list's copy. The reads run on a worker after the store's launch recovery
// and end when the sheet closes. The sheet writes nothing; secret values are
// written only through the editor it hosts.
#include "oru/Interface/Memory/MemorySkillsSecrets.h"
#include "oru/Platform/Async.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemorySkillsSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skills host when a skill opens")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
    Q_PROPERTY(QString description READ description NOTIFY shownChanged)
    Q_PROPERTY(bool showsDescription READ showsDescription NOTIFY shownChanged)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY shownChanged)
    Q_PROPERTY(QString body READ body NOTIFY shownChanged)
    Q_PROPERTY(QString failure READ failureText NOTIFY failureChanged)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY failureChanged)
    Q_PROPERTY(SkillSecretsModel *keys READ keys NOTIFY keysChanged)
    Q_PROPERTY(QVariantList fileRows READ fileRows NOTIFY filesChanged)
    Q_PROPERTY(bool showsFiles READ showsFiles NOTIFY filesChanged)
    Q_PROPERTY(QString filesHeading READ filesHeading CONSTANT)
    Q_PROPERTY(bool showsFilesNote READ showsFilesNote NOTIFY filesChanged)
    Q_PROPERTY(QString filesNote READ filesNote CONSTANT)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(QString lockedText READ lockedText CONSTANT)
    Q_PROPERTY(QString unlockLabel READ unlockLabel CONSTANT)
    Q_PROPERTY(QString lockSymbol READ lockSymbol CONSTANT)
public:
    static constexpr int kMinWidth = 520;
    static constexpr int kMinHeight = 480;

    // The two reads, each run on a worker under the notes lock.
    struct Reads
    {
        // The text of the skill's SKILL.md without its "try" entry.
        std::function<QString(const QString &slug, CancelToken token)> skillText;
        // The files of the skill's folder, within the sheet's bounds.
        std::function<SkillLibrary::Walk(const QString &slug, CancelToken token)> files;
    };
    static Reads storeReads(MemoryStore *store);

    // The shared lock and the standard settings unless given.
    MemorySkillsSheetModel(Skill skill, MemoryStore *store, std::function<void()> keysChanged,
                           MemoryLock *lock = nullptr, UserDefaults *lockSettings = nullptr,
                           std::optional<Reads> reads = std::nullopt, QObject *parent = nullptr);
    ~MemorySkillsSheetModel() override;

    // The keyring work of the editor the sheet makes (the store's when unset).
    std::optional<SkillSecretsModel::Operations> keysOperations;

    const Skill &skill() const { return m_skill; }
    const std::optional<Skill> &shown() const { return m_shown; }
    // What the sheet shows: the fresh copy once read, else the list's.
    const Skill &displayed() const { return m_shown ? *m_shown : m_skill; }
    const QStringList &files() const { return m_files; }
    bool allFiles() const { return m_allFiles; }
    const std::optional<QString> &failure() const { return m_failure; }

    QString title() const { return m_skill.name; }
    QString doneLabel() const;
    QString description() const { return displayed().description; }
    bool showsDescription() const { return !displayed().description.isEmpty(); }
    QString versionLine() const;
    QString body() const { return displayed().body; }
    QString failureText() const { return m_failure.value_or(QString()); }
    bool hasFailure() const { return m_failure.has_value(); }
    SkillSecretsModel *keys() const { return m_keys; }
    // One map per file: "path" and "symbol".
    QVariantList fileRows() const;
    bool showsFiles() const { return !m_files.isEmpty(); }
    QString filesHeading() const;
    bool showsFilesNote() const { return showsFiles() && !m_allFiles; }
    QString filesNote() const;
    // Memory's lock is on and was not opened during this launch: the gate
    // covers the content (the load runs all the same).
    bool locked() const;
    QString lockedText() const;
    QString unlockLabel() const;
    QString lockSymbol() const;

    // Reads SKILL.md and the files; the sheet starts it when it shows.
    QCoro::Task<void> load();
    // How many loads have ended (for tests).
    int loadsEnded() const { return m_loadsEnded; }

    Q_INVOKABLE void appeared();
    // "Done" and every other way of closing.
    Q_INVOKABLE void done();
    Q_INVOKABLE void unlock();

signals:
    void shownChanged();
    void failureChanged();
    void keysChanged();
    void filesChanged();
    void lockedChanged();
    void loadEnded();
    void dismissRequested();

private:
    void setFailure(const std::optional<QString> &failure);
    void refreshLocked();

    Skill m_skill;
    QPointer<MemoryStore> m_store;
    std::function<void()> m_keysChanged;
    QPointer<MemoryLock> m_lock;
    UserDefaults *m_lockSettings;
    Reads m_reads;

    std::optional<Skill> m_shown;
    QStringList m_files;
    bool m_allFiles = true;
    std::optional<QString> m_failure;
    SkillSecretsModel *m_keys = nullptr;
    bool m_locked = false;
    int m_loadsEnded = 0;
    CancelSource m_loading;
};
