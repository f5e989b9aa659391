#pragma once
// Where the notes are kept, and changing it.
//
// MemoryFolderChoiceModel: the two places as large choice rows, "Keep notes
// in this app" and "Keep notes in a folder you sync" (the welcome sheet's
// place step). Choosing the folder shows the folder panel and links the
// picked folder; choosing this app copies a linked folder's notes back. Both
// moves go through the program's one MemoryFolderMoves, so while a move runs
// anywhere both rows are disabled and the move's destination shows chosen.
//
// MemoryKeptLineModel: the footer under the notes list, "Notes are kept in
// this app" or "Notes are kept in <folder>", whose "Change" opens Settings
// on its Memory pane.
//
// Both follow the store's revision, so a move, a wash or the Memory switch
// shows at once. Every action waits for the owner while Memory is locked.
// Interface thread.
#include "oru/Interface/Memory/Notes/MemoryFolderFlow.h"
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

// Whether a folder is linked: the store's settings hold its bookmark.
bool memoryFolderLinked(const MemoryStore &store);
// "Notes are kept in this app" or "Notes are kept in <folder name>".
QString memoryLocationLine(const MemoryStore &store);

class MemoryFolderChoiceModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    // Memory on in the host's current choice; the rows work only while it is.
    Q_PROPERTY(bool memoryOn READ memoryOn WRITE setMemoryOn NOTIFY changed)
    Q_PROPERTY(bool appChosen READ appChosen NOTIFY changed)
    Q_PROPERTY(bool folderChosen READ folderChosen NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    // The folder panel shows.
    Q_PROPERTY(bool picking READ picking NOTIFY changed)
    Q_PROPERTY(QString working READ working NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(QString offLine READ offLine CONSTANT)
    Q_PROPERTY(QString appTitle READ appTitle CONSTANT)
    Q_PROPERTY(QString appLine READ appLine CONSTANT)
    Q_PROPERTY(QString folderTitle READ folderTitle CONSTANT)
    Q_PROPERTY(QString folderLine READ folderLine CONSTANT)
public:
    MemoryFolderChoiceModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, MemoryFolderMoves &moves,
                            QObject *parent = nullptr);

    bool memoryOn() const { return m_memoryOn; }
    void setMemoryOn(bool on);
    bool isLinked() const;
    bool folderChosen() const;
    bool appChosen() const { return !folderChosen(); }
    bool enabled() const;
    bool locked() const;
    bool picking() const { return m_flow.picking(); }
    QString working() const { return m_working.value_or(QString()); }
    std::optional<MemoryNotice> notice() const { return m_notice; }
    QString noticeText() const;
    QString offLine() const { return QStringLiteral("Turn on Memory to choose where notes are kept."); }
    QString appTitle() const { return QStringLiteral("Keep notes in this app"); }
    QString appLine() const { return QStringLiteral("Backed up with the app."); }
    QString folderTitle() const { return QStringLiteral("Keep notes in a folder you sync"); }
    QString folderLine() const { return QStringLiteral("Nextcloud, Dropbox, Syncthing: your notes, in your folder."); }

    Q_INVOKABLE void useThisApp();
    Q_INVOKABLE void chooseFolder();
    // The folder panel ended: a folder, cancelled, or failed with its own words.
    Q_INVOKABLE void folderPicked(const QUrl &folder);
    Q_INVOKABLE void pickCancelled();
    Q_INVOKABLE void pickFailed(const QString &error);

signals:
    void changed();
    // A move started here ended (tests wait on it).
    void settled();

private:
    void setWorking(std::optional<QString> working);
    void setNotice(std::optional<MemoryNotice> notice);
    void recordSwitch();

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    MemoryFolderMoves &m_moves;
    bool m_memoryOn = true;
    std::optional<QString> m_working;
    std::optional<MemoryNotice> m_notice;
    MemoryFolderFlow m_flow;
};

class MemoryKeptLineModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(QString changeLabel READ changeLabel CONSTANT)
public:
    MemoryKeptLineModel(MemoryStore &store, UserDefaults &defaults, QObject *parent = nullptr);

    // Opens the Settings window (which opens on the pane stored for it).
    std::function<void()> openSettings;

    QString line() const;
    QString changeLabel() const { return QStringLiteral("Change"); }
    // "Change": Settings opens on its Memory pane, whatever pane was last used.
    Q_INVOKABLE void change();

signals:
    void changed();

private:
    MemoryStore &m_store;
    UserDefaults &m_defaults;
};
