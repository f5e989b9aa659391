#pragma once
// The view shown when the notes folder cannot be reached: it offers to go
// back to this app's own storage, copying the linked folder's notes back.
// Only one move of the notes folder runs at a time in the whole program; a
// second one is refused with a sentence instead of waiting.
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemoryUnavailableModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    Q_PROPERTY(QString working READ working NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
public:
    static inline const QString kWorkingText = MemoryFolderMoves::kUnlinkingText;
    static inline const QString kStillMovingText = MemoryFolderMoves::kStillMoving;

    MemoryUnavailableModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, QObject *parent = nullptr);

    QString working() const { return m_working; }
    QString failureText() const;
    QString text() const { return QStringLiteral("Your notes folder is not available right now."); }
    QString buttonLabel() const { return QStringLiteral("Use this app's storage"); }

    // "Use this app's storage": waits for the owner while Memory is locked.
    Q_INVOKABLE void useAppStorage();
    // True while a move of the notes folder runs anywhere in the program.
    static bool moveRunning();

signals:
    void changed();
    void settled();

private:
    void start();

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    QString m_working;
    std::optional<MemoryNotice> m_failure;
};
