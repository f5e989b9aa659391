#pragma once
// The desktop as insertion sees it on Linux: the focus and the field's kind
// from the accessibility bus, the program with the keyboard focus and the
// paste keys from the X server (XTest), and the X clipboard.
//
// Where there is no X server (a Wayland session) the program in front is
// told by the accessibility bus alone, and the paste cannot be pressed, so
// a field without an editable-text interface gets "could not insert".
#include "oru/Dictation/DictationInserter.h"
#include "oru/Dictation/X11Clipboard.h"

#include <functional>
#include <memory>

class DictationDesktopLive final : public DictationDesktop
{
public:
    // The accessibility bus when there is one (it may come up after the
    // start); empty: none.
    using BusSource = std::function<std::shared_ptr<const AtspiBus>()>;
    // `display` empty: $DISPLAY.
    DictationDesktopLive(BusSource bus, QString display = {});
    DictationDesktopLive(std::shared_ptr<const AtspiBus> bus, QString display = {});

    std::optional<qint32> frontmostProcess() override;
    std::optional<AtspiRef> focusedElement() override;
    AccessibleAnswer secureFieldState(const AtspiRef &element) override;
    bool canInsertText(const AtspiRef &element) override;
    bool insertText(const AtspiRef &element, const QString &text) override;
    bool isTerminal(const DictationTarget &target) override;
    bool pressPaste(bool terminal) override;
    DictationClipboard &clipboard() override { return m_clipboard; }

    // The X window classes of terminals that do not tell the bus they are one.
    static bool isTerminalClass(const QString &windowClass);

private:
    std::shared_ptr<const AtspiBus> bus() const { return m_bus ? m_bus() : nullptr; }

    BusSource m_bus;
    QString m_display;
    X11Clipboard m_clipboard;
};
