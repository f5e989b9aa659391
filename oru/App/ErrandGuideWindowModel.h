#pragma once
// The content of the "Learn about errands" window: the errand guide, built
// once per window from the application's onboarding copy with the verb
// "Click", on the process's errand feed.
//
// Its one action, fill(), takes an example ask into the chat: the main window
// comes forward (restored when minimised; opened when there is none), the
// ask waits for the chat composer (its first 4,000 characters) and every chat
// view is told, and the guide's window closes. Nothing is sent. Interface
// thread.
#include "oru/Interface/Errand/ErrandGuideView.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QWindow;

class ErrandGuideWindowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's scene")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(ErrandGuideView *view READ view CONSTANT)

public:
    // Closes the guide's own window.
    using DismissWindow = std::function<void()>;
    // Opens another window of the program by scene identifier.
    using OpenWindow = std::function<void(const QString &identifier)>;
    // The program's top-level windows (the application's list by default).
    using Windows = std::function<QList<QWindow *>()>;

    ErrandGuideWindowModel(DismissWindow dismiss, OpenWindow openWindow, QObject *parent = nullptr);

    static QString windowTitle() { return QStringLiteral("Learn about errands"); }
    QString title() const { return windowTitle(); }
    ErrandGuideView *view() const { return m_view; }

    // Where the guide looks for the main window (tests give their own).
    void setWindows(Windows windows) { m_windows = std::move(windows); }

    // Puts `ask` into the chat's message field; see above. Never fails.
    Q_INVOKABLE void fill(const QString &ask);

private:
    void frontMainWindow();
    void closeGuide();

    DismissWindow m_dismiss;
    OpenWindow m_openWindow;
    Windows m_windows;
    ErrandGuideView *m_view = nullptr;
};
