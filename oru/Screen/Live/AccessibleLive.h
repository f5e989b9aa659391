#pragma once
// An element of another app, reached over the accessibility bus. Every
// message it sends carries the bus's one-second time-out; an element whose
// app cannot be told (its bus name has no process any more) is unbounded and
// is never sent anything. Attribute names are AT-SPI's ("role", "value",
// "children", ...; see AccessibleElement); roles read as their AT-SPI names
// (AtspiRoles::roleName) and actions as the app lists them. Independent questions about one element, or about all
// children of one element, travel together in one batch.
//
// Reading a tree: when an element hands out its children, everything a read
// asks of each child (role, states, texts, frame, actions, whether it has
// children) is fetched for all of them in one batch. Each child answers its
// first read of each attribute from that batch, if the batch is still
// recent; every later read of the same attribute asks the app again, so
// checks made before an action always see the app as it is now.
#include "oru/Screen/Live/AtspiBus.h"
#include "oru/Screen/AccessibleElement.h"

#include <chrono>
#include <memory>

// A three-way answer of the desktop-wide helpers.
enum class AccessibleAnswer { yes, no, unknown };

class AccessibleLive final : public AccessibleElement
{
public:
    AccessibleLive(std::shared_ptr<const AtspiBus> bus, AtspiRef ref, qint32 pid, bool bounded);
    ~AccessibleLive() override;

    // How long a batch fetched with the children stays usable.
    static constexpr std::chrono::milliseconds kBatchLife{10000};
    struct Batch;

    // The application element of the app run by `pid`: bounded when the app
    // publishes its tree on the bus, else an unbounded element of that pid.
    static AccessibleElementRef application(const std::shared_ptr<const AtspiBus> &bus, qint32 pid);
    // An element reached from another; its pid is read from the bus.
    static AccessibleElementRef reached(const std::shared_ptr<const AtspiBus> &bus, const AtspiRef &ref);

    const AtspiRef &ref() const { return m_ref; }
    const std::shared_ptr<const AtspiBus> &bus() const { return m_bus; }

    qint32 pid() const override { return m_pid; }
    bool bounded() const override { return m_bounded; }
    AccessibleValues values(const QStringList &names) const override;
    AccessibleElementRef element(const QString &name) const override;
    std::optional<AccessibleElementList> elements(const QString &name, int maximum) const override;
    QStringList actionNames() const override;
    AccessibleActionResult press() const override;
    AccessibleActionResult setTextValue(const QString &text) const override;
    AccessibleActionResult setNumberValue(double number) const override;
    bool valueSettable() const override;
    bool manualAccessibility() const override;
    bool isSameElement(const AccessibleElement &other) const override;

    // Desktop-wide helpers for dictation and reading the selection aloud.
    // They send the same bounded messages as the elements above, so an app
    // that hangs holds them up for a second at most per message, and the
    // focus search is bounded in the elements it asks about.
    //
    // The element that has the keyboard focus, inside the active window.
    static std::optional<AtspiRef> focusedElement(const AtspiBus &bus);
    // Whether the element is a password entry; unknown when it cannot be told.
    static AccessibleAnswer secureFieldState(const AtspiBus &bus, const AtspiRef &element);
    // The selected text (empty when nothing is selected), or none.
    static std::optional<QString> selectedText(const AtspiBus &bus, const AtspiRef &element);
    // Whether the caret or selection starts a line.
    static AccessibleAnswer selectionStartsLine(const AtspiBus &bus, const AtspiRef &element);
    // How many elements the focus search asks about at most.
    static constexpr int kFocusSearchBudget = 3000;

private:
    QList<AtspiRef> children(bool &ok) const;
    // Fetches the batch of every element in `elements` (made by this bus).
    void fetchBatches(const AccessibleElementList &elements, const QList<AtspiReply> &roles,
                      const QList<AtspiReply> &states) const;
    AccessibleElementRef scrollBar(bool vertical) const;
    AccessibleElementRef enclosingWindow() const;
    AccessibleElementRef activeWindow() const;

    std::shared_ptr<const AtspiBus> m_bus;
    AtspiRef m_ref;
    qint32 m_pid = 0;
    bool m_bounded = false;
    std::unique_ptr<Batch> m_batch;
};

// Maps a reply outcome of an action onto the tools' action result: a time-out
// may have acted, anything else did not.
AccessibleActionResult atspiActionResult(const AtspiReply &reply);
