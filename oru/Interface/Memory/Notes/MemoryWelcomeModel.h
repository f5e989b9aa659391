#pragma once
// The sheet that introduces Memory once, after the person first answered the
// cloud-AI data consent (allowing or declining both count): what Oru can
// remember, where notes are kept, the Memory switch and the choice of place.
// It shows when the consent is answered and the sheet was never dismissed;
// any dismissal, by "Continue" or otherwise, stores that it was seen, and it
// never shows again. Interface thread.
#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class MemoryFolderMoves;
class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemoryWelcomeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(MemoryFolderChoiceModel *choice READ choice CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QStringList sentences READ sentences CONSTANT)
    Q_PROPERTY(QString switchLabel READ switchLabel CONSTANT)
    Q_PROPERTY(QString continueLabel READ continueLabel CONSTANT)
public:
    static constexpr const char *kSeenKey = "oru-memory-welcome-v1";

    // `setMemoryOn` flips the Memory switch with what a flip does (null:
    // the program's own switch over the standard settings).
    MemoryWelcomeModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, MemoryFolderMoves &moves,
                       std::function<void(bool)> setMemoryOn = {}, QObject *parent = nullptr);

    bool showing() const { return m_showing; }
    bool ready() const;
    bool seen() const;
    bool enabled() const;
    void setEnabled(bool on);
    MemoryFolderChoiceModel *choice() { return &m_choice; }
    QString heading() const { return QStringLiteral("Oru can remember things now"); }
    QStringList sentences() const;
    QString switchLabel() const { return QStringLiteral("Turn on Memory"); }
    QString continueLabel() const { return QStringLiteral("Continue"); }

    // The window's content came on screen: the sheet shows when it is due.
    Q_INVOKABLE void appear();
    // "Continue", Return, or any other way the sheet went away.
    Q_INVOKABLE void dismiss();

signals:
    void showingChanged();
    void enabledChanged();

private:
    void dueCheck();
    void setShowing(bool showing);

    UserDefaults &m_defaults;
    std::function<void(bool)> m_setMemoryOn;
    MemoryFolderChoiceModel m_choice;
    bool m_showing = false;
    bool m_appeared = false;
    bool m_lastReady = false;
};
