#pragma once
// What wraps the Memory screens for the skills section: it presents what the
// section's controls ask for through the skills model's flags (the delete
// confirmation while `deleteAsk` is set, the skill's sheet while `opened` is
// set, the file chooser while `importing` is true) and keeps the list fresh.
//
// While shown, the host reloads the list whenever its key changes: the
// store's revision and whether Memory was unlocked in this launch ("12#false").
// While Memory's lock is on and not yet opened, nothing is read.
#include "oru/Interface/Memory/MemorySkillsSheet.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class MemoryLock;
class MemorySkillsModel;
class MemorySkillsSectionModel;
class MemoryStore;
class UserDefaults;

class MemorySkillsHostModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory sidebar with its skills model")
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmingChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage CONSTANT)
    Q_PROPERTY(QString deleteLabel READ deleteLabel CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(MemorySkillsSheetModel *sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(bool picking READ picking NOTIFY pickingChanged)
    Q_PROPERTY(QString pickerTitle READ pickerTitle CONSTANT)
    Q_PROPERTY(QStringList pickerFilters READ pickerFilters CONSTANT)
public:
    // The shared lock and the standard settings ("oru-memory-lock") unless given.
    explicit MemorySkillsHostModel(MemorySkillsModel *model, MemoryLock *lock = nullptr,
                                   UserDefaults *lockSettings = nullptr, QObject *parent = nullptr);
    ~MemorySkillsHostModel() override;

    // "<revision>#<unlocked this launch>".
    QString reloadKey() const;
    // How many reload jobs ran to a read (for tests).
    int reloadsStarted() const { return m_reloadsStarted; }

    // What a chosen item imports: the local path, except that a chosen
    // "SKILL.md" stands for the skill folder around it (the desktop's file
    // chooser picks files or folders, not either). Nothing for a location
    // that is not a local file.
    static std::optional<QString> importSource(const QUrl &chosen);

    bool shown() const { return m_shown; }
    void setShown(bool shown);

    bool confirming() const;
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString deleteLabel() const;
    QString cancelLabel() const;
    MemorySkillsSheetModel *sheet() const { return m_sheet; }
    bool picking() const;
    QString pickerTitle() const;
    QStringList pickerFilters() const;

    Q_INVOKABLE void confirmDelete();
    // "Cancel", or any other way the confirmation closes.
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void closeSheet();
    // The chooser's outcome; it closes either way.
    Q_INVOKABLE void picked(const QUrl &chosen);
    Q_INVOKABLE void pickCancelled();

signals:
    void shownChanged();
    void confirmingChanged();
    void sheetChanged();
    void pickingChanged();

private:
    void keyMayHaveChanged();
    void startReload();
    void syncSheet();

    QPointer<MemorySkillsModel> m_model;
    QPointer<MemoryLock> m_lock;
    UserDefaults *m_lockSettings;
    MemorySkillsSheetModel *m_sheet = nullptr;
    bool m_shown = false;
    QString m_runningKey;
    int m_reloadsStarted = 0;
};

// What the Memory sidebar builds once for its lifetime and only has to
// place: the one skills model (over the shared store and its location's
// settings, with the featured order of the application's resource and Try
// handing the example ask to the chat composer, nothing sent), the section
// it lists and the host it wraps its whole content in. The three are owned
// by `owner`.
struct MemorySkillsViews
{
    MemorySkillsModel *model = nullptr;
    MemorySkillsSectionModel *section = nullptr;
    MemorySkillsHostModel *host = nullptr;

    // The shared store and lock and the standard settings (which hold
    // "oru-memory-on", "oru-skills-explained" and "oru-memory-lock") unless given.
    static MemorySkillsViews make(QObject *owner, MemoryStore *store = nullptr, MemoryLock *lock = nullptr,
                                  UserDefaults *standard = nullptr);
    // What a row's Try does: the ask, cut to its first 4,000 characters,
    // waits for the composer, which is told; nothing is sent.
    static void handToComposer(const QString &ask);
};
