#pragma once
// A deterministic in-memory accessibility tree for tests.
//
// A test builds nodes (attributes, children, related elements, actions,
// settable values) and scripts what should go wrong: an attribute whose read
// fails or times out, a whole request that fails, an element whose time-out
// could not be set, an action that fails or times out. element() hands out a
// AccessibleElement over a node that keeps every rule of the element interface
// (text limits, the action-name limit, unbounded elements answering nothing),
// so code tested against the fake meets the same contract as on the bus.
//
// Every message an element sends counts once in messages(), and onMessage runs
// before it is answered: a test can advance a clock there, raise a stop flag,
// or change the tree to model an app that changes under a read. Build the
// tree before handing elements to other threads; the counter is atomic.
#include "oru/Screen/AccessibleElement.h"

#include <QList>

#include <atomic>
#include <functional>

enum class AccessibleFakeFault {
    error,   // the app answered with an error: the name fails
    timeout, // the app did not answer in time: the name fails, actions are unknown
};

struct AccessibleFakeNode
{
    qint32 pid = 0;
    bool bounded = true;
    // Values by attribute name. Texts are stored whole and cut when read.
    QHash<QString, AccessibleValue> attributes;
    // Attributes whose read goes wrong.
    QHash<QString, AccessibleFakeFault> faults;
    // The whole multiple-attribute request fails.
    bool valuesRequestFails = false;
    // Element-valued attributes ("vertical scroll bar", "window", ...). The
    // "parent" is set by AccessibleFake::add and held weakly.
    QHash<QString, std::shared_ptr<AccessibleFakeNode>> links;
    std::weak_ptr<AccessibleFakeNode> parent;
    // List-valued attributes ("children", "windows", "showing rows", ...).
    QHash<QString, QList<std::shared_ptr<AccessibleFakeNode>>> lists;
    QStringList actions;
    bool actionsFail = false;
    // Whether the value reports settable; settableFails fails the ask.
    bool valueSettable = false;
    bool settableFails = false;

    // Outcomes of the actions. A successful value write stores the value.
    AccessibleActionResult pressResult = AccessibleActionResult::done;
    AccessibleActionResult setValueResult = AccessibleActionResult::done;
    bool manualAccessibilityWorks = true;
    std::function<void(AccessibleFakeNode &)> onPress;

    // What was done to the node.
    int presses = 0;
    QStringList textsSet;
    QList<double> numbersSet;
    int manualAccessibilityAsks = 0;
};

using AccessibleFakeNodeRef = std::shared_ptr<AccessibleFakeNode>;

class AccessibleFake
{
public:
    explicit AccessibleFake(qint32 pid = 4242);

    // The application element: role "application", the tree's pid.
    const AccessibleFakeNodeRef &app() const { return m_app; }
    qint32 pid() const { return m_pid; }

    // A new node with this role (and name, when given) appended to the
    // parent's list attribute; its parent link points back at `parent`.
    AccessibleFakeNodeRef add(const AccessibleFakeNodeRef &parent, const QString &role, const QString &name = {},
                         const QString &list = QStringLiteral("children"));
    // A node in no list (a scroll bar reached through a link, another app).
    AccessibleFakeNodeRef detached(const QString &role, qint32 pid = 0);

    // The element interface over a node.
    AccessibleElementRef element(const AccessibleFakeNodeRef &node) const;
    // The node behind an element this tree made, or none.
    static AccessibleFakeNodeRef nodeOf(const AccessibleElement &element);

    int messages() const { return m_state->messages.load(); }
    void resetMessages() { m_state->messages = 0; }
    // Runs before each message is answered, with the operation's name
    // ("values", "element", "elements", "actionNames", "press", "setText",
    // "setNumber", "settable", "manual").
    void setOnMessage(std::function<void(const QString &operation)> hook) { m_state->onMessage = std::move(hook); }
    // The same, told which node the message went to.
    void setOnNodeMessage(std::function<void(const QString &operation, const AccessibleFakeNode &node)> hook)
    {
        m_state->onNodeMessage = std::move(hook);
    }

    struct State
    {
        std::atomic<int> messages{0};
        std::function<void(const QString &)> onMessage;
        std::function<void(const QString &, const AccessibleFakeNode &)> onNodeMessage;
    };

private:
    qint32 m_pid;
    std::shared_ptr<State> m_state;
    AccessibleFakeNodeRef m_app;
};
