#pragma once
// An element of another app, reached over the accessibility bus. Every
// message it sends carries the bus's one-second time-out; an element whose
// app cannot be told (its bus name has no process any more) is unbounded and
// is never sent anything. Attribute names are the screen tools' own ("AXRole",
// "AXValue", "AXChildren", ...); see MacAtspiRoles for how roles, states and
// actions read. Independent questions about one element, or about all
// children of one element, travel together in one batch.
//
// Reading a tree: when an element hands out its children, everything a read
// asks of each child (role, states, texts, frame, actions, whether it has
// children) is fetched for all of them in one batch. Each child answers its
// first read of each attribute from that batch, if the batch is still
// recent; every later read of the same attribute asks the app again, so
// checks made before an action always see the app as it is now.
#include "OruMac/Screen/Live/MacAtspiBus.h"
#include "OruMac/Screen/MacAXElement.h"

#include <chrono>
#include <memory>

// A three-way answer of the desktop-wide helpers.
enum class MacAXAnswer { yes, no, unknown };

class MacAXLive final : public MacAXElement
{
public:
    MacAXLive(std::shared_ptr<const MacAtspiBus> bus, MacAtspiRef ref, qint32 pid, bool bounded);
    ~MacAXLive() override;

    // How long a batch fetched with the children stays usable.
    static constexpr std::chrono::milliseconds kBatchLife{10000};
    struct Batch;

    // The application element of the app run by `pid`: bounded when the app
    // publishes its tree on the bus, else an unbounded element of that pid.
    static MacAXElementRef application(const std::shared_ptr<const MacAtspiBus> &bus, qint32 pid);
    // An element reached from another; its pid is read from the bus.
    static MacAXElementRef reached(const std::shared_ptr<const MacAtspiBus> &bus, const MacAtspiRef &ref);

    const MacAtspiRef &ref() const { return m_ref; }
    const std::shared_ptr<const MacAtspiBus> &bus() const { return m_bus; }

    qint32 pid() const override { return m_pid; }
    bool bounded() const override { return m_bounded; }
    MacAXValues values(const QStringList &names) const override;
    MacAXElementRef element(const QString &name) const override;
    std::optional<MacAXElementList> elements(const QString &name, int maximum) const override;
    QStringList actionNames() const override;
    MacAXActionResult press() const override;
    MacAXActionResult setTextValue(const QString &text) const override;
    MacAXActionResult setNumberValue(double number) const override;
    bool valueSettable() const override;
    bool manualAccessibility() const override;
    bool isSameElement(const MacAXElement &other) const override;

    // Desktop-wide helpers for dictation and reading the selection aloud.
    // They send the same bounded messages as the elements above, so an app
    // that hangs holds them up for a second at most per message, and the
    // focus search is bounded in the elements it asks about.
    //
    // The element that has the keyboard focus, inside the active window.
    static std::optional<MacAtspiRef> focusedElement(const MacAtspiBus &bus);
    // Whether the element is a password entry; unknown when it cannot be told.
    static MacAXAnswer secureFieldState(const MacAtspiBus &bus, const MacAtspiRef &element);
    // The selected text (empty when nothing is selected), or none.
    static std::optional<QString> selectedText(const MacAtspiBus &bus, const MacAtspiRef &element);
    // Whether the caret or selection starts a line.
    static MacAXAnswer selectionStartsLine(const MacAtspiBus &bus, const MacAtspiRef &element);
    // How many elements the focus search asks about at most.
    static constexpr int kFocusSearchBudget = 3000;

private:
    QList<MacAtspiRef> children(bool &ok) const;
    // Fetches the batch of every element in `elements` (made by this bus).
    void fetchBatches(const MacAXElementList &elements, const QList<MacAtspiReply> &roles,
                      const QList<MacAtspiReply> &states) const;
    MacAXElementRef scrollBar(bool vertical) const;
    MacAXElementRef enclosingWindow() const;
    MacAXElementRef activeWindow() const;

    std::shared_ptr<const MacAtspiBus> m_bus;
    MacAtspiRef m_ref;
    qint32 m_pid = 0;
    bool m_bounded = false;
    std::unique_ptr<Batch> m_batch;
};

// Maps a reply outcome of an action onto the tools' action result: a time-out
// may have acted, anything else did not.
MacAXActionResult macAXActionResult(const MacAtspiReply &reply);
