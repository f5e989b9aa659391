#pragma once
// The action that opens the top-up, handed down to everything inside the
// errand screen: views that offer more credits call it. A screen that sets
// none leaves it empty, and those views then offer nothing. Interface thread.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AddCreditsKey : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand pane sets the top-up action for its screen")
    Q_PROPERTY(bool available READ available NOTIFY actionChanged)

public:
    using Action = std::function<void()>;

    explicit AddCreditsKey(QObject *parent = nullptr);

    // An empty action takes the offer away.
    void setAction(Action action);
    bool available() const { return static_cast<bool>(m_action); }

    // Opens the top-up; nothing without an action.
    Q_INVOKABLE void addCredits();

signals:
    void actionChanged();

private:
    Action m_action;
};
