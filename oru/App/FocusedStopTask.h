#pragma once
// The front window's "stop the errand shown here" action, as the Errand
// menu's Stop Errand command reads it.
//
// Every window may publish one action (publishing none removes it). What the
// command reads is the action of the window that has the keyboard focus now:
// none when that window published nothing, or when no window of the program
// has the focus, so a background window's errand is never stopped from the
// menu. A window that goes away takes its action with it. Interface thread.
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

class FocusedStopTask : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")
    // True while the focused window offers an action.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    using Action = std::function<void()>;
    // Which window has the focus now.
    using FocusSource = std::function<QWindow *()>;

    // Follows the application's focus window.
    explicit FocusedStopTask(QObject *parent = nullptr);
    // Asks `focus` instead; the owner calls focusChanged() when its answer may
    // have changed (tests steer the focus this way).
    FocusedStopTask(FocusSource focus, QObject *parent);

    // Sets `window`'s action; an empty one removes it.
    void publish(QWindow *window, Action action);
    // The focused window's action; empty when it has none.
    Action value() const;
    bool available() const { return bool(value()); }
    // Runs the focused window's action; false (and nothing runs) without one.
    Q_INVOKABLE bool run();

    void focusChanged() { announceIfChanged(); }

signals:
    void availableChanged();

private:
    struct Entry
    {
        QPointer<QWindow> window;
        Action action;
    };
    void forget();
    void announceIfChanged();

    FocusSource m_focus;
    std::vector<Entry> m_entries;
    bool m_available = false;
};
