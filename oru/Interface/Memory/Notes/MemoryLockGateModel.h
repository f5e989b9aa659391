#pragma once
// The gate before whatever shows a note's text: closed while the lock setting
// is on (absent counts as on) and the owner has not opened Memory during this
// launch; open otherwise. It never closes again once opened in a launch.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class MemoryLock;
class UserDefaults;

class MemoryLockGateModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString lockedText READ lockedText CONSTANT)
    Q_PROPERTY(QString unlockLabel READ unlockLabel CONSTANT)
public:
    MemoryLockGateModel(MemoryLock &lock, UserDefaults &defaults, QObject *parent = nullptr);

    bool isOpen() const;
    bool asking() const;
    QString failure() const;
    QString lockedText() const { return QStringLiteral("Memory is locked. Unlock it to read and edit your notes."); }
    QString unlockLabel() const { return QStringLiteral("Unlock Memory"); }

    // "Unlock Memory": the owner is asked unless the lock already asks.
    Q_INVOKABLE void unlockNow();
    // The locked view came on screen: an account without any password opens
    // Memory by itself.
    Q_INVOKABLE void lockedViewShown();

signals:
    void changed();

private:
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
};
