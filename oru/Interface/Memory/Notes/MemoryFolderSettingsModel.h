#pragma once
// The notes folder part of the Memory settings: where the notes are, the
// buttons that link a folder or go back to this app's storage, what the notes
// search leaves out of a large folder, and the transfer of all notes.
//
// While work started here runs, its text shows with a spinner and every
// folder and transfer button is disabled. A move started elsewhere leaves
// the buttons enabled; pressing one then ends in the shared "still moving"
// notice. The left-out lines are read again whenever the store's revision,
// the lock's opening or the lock setting changes; a reading overtaken by a
// newer one is dropped. Interface thread.
#include "oru/Interface/Memory/Notes/MemoryFolderFlow.h"
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Interface/Memory/Notes/MemoryTransfer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemoryFolderSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString folderLabel READ folderLabel CONSTANT)
    Q_PROPERTY(QString folderValue READ folderValue NOTIFY changed)
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(QString working READ working NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(QStringList leftOutLines READ leftOutLines NOTIFY changed)
    Q_PROPERTY(bool pickingFolder READ pickingFolder NOTIFY changed)
    Q_PROPERTY(QVariantList transferItems READ transferItems CONSTANT)
    Q_PROPERTY(MemoryTransferPresenter *transfers READ transfers CONSTANT)
public:
    MemoryFolderSettingsModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, MemoryFolderMoves &moves,
                              QObject *parent = nullptr);

    QString header() const { return QStringLiteral("Notes folder"); }
    QString folderLabel() const { return QStringLiteral("Notes folder"); }
    QString folderValue() const;
    bool linked() const;
    QString working() const { return m_working.value_or(QString()); }
    std::optional<MemoryNotice> message() const { return m_message; }
    QString messageText() const;
    QStringList leftOutLines() const;
    bool pickingFolder() const { return m_flow.picking(); }
    QVariantList transferItems() const { return MemoryTransfers::items(); }
    MemoryTransferPresenter *transfers() { return &m_transfers; }
    bool locked() const;
    // The key of the left-out reading: revision "#" opened this launch "#" lock setting.
    QString leftOutKey() const;

    // The pane came on screen: the left-out lines are read.
    Q_INVOKABLE void appear();
    // "Choose Folder…" and the folder panel's outcome.
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void folderPicked(const QUrl &folder);
    Q_INVOKABLE void pickCancelled();
    Q_INVOKABLE void pickFailed(const QString &error);
    // "Use this app's storage".
    Q_INVOKABLE void useAppStorage();
    // A transfer button: copying and exporting wait for the owner while
    // Memory is locked; importing does not.
    Q_INVOKABLE void askTransfer(const QString &kind);

signals:
    void changed();
    // A move or a left-out reading ended (tests wait on it).
    void settled();

private:
    void setWorking(std::optional<QString> working);
    void setMessage(std::optional<MemoryNotice> message);
    void keyMaybeChanged();
    static QCoro::Task<void> loadLeftOut(QPointer<MemoryFolderSettingsModel> self, quint64 reading);

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    MemoryTransferPresenter m_transfers;
    std::optional<QString> m_working;
    std::optional<MemoryNotice> m_message;
    std::optional<MemoryLeftOut> m_leftOut;
    MemoryFolderFlow m_flow;
    bool m_appeared = false;
    QString m_key;
    quint64 m_reading = 0;
};
