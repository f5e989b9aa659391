#pragma once
// Putting a finished dictation into the text field that had the keyboard
// focus when the person started dictating, in whatever program that was.
//
// The field's own editable-text interface on the accessibility bus is tried
// first; where the field does not offer it, the text goes through the
// clipboard and a made-up paste key press (Ctrl+V, or Ctrl+Shift+V in a
// terminal, where Ctrl+V means something else), and the clipboard is given
// back what it held. A copy key press is never made: in a terminal it stops
// the running program.
//
// Rules a caller may rely on:
// - Nothing is written anywhere when focus moved to another program or
//   field since the dictation began (focusMoved).
// - A password field never receives the text, and neither does a field
//   whose kind cannot be told (secureField).
// - A paste is only pressed after the clipboard was seen to hold exactly the
//   dictated text; when that cannot be made so, the old contents come back
//   at once and the answer is failed, so a stale clipboard is never pasted
//   and called a success.
// - After a paste the old contents come back half a second later, unless
//   someone else wrote the clipboard meanwhile; that newer copy stays.
#include "oru/Dictation/DictationVocabulary.h"
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/AtspiBus.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// Every type of every item the clipboard held, with its bytes.
struct ClipboardSnapshot
{
    using Item = QMap<QString, QByteArray>;
    QList<Item> items;
    bool operator==(const ClipboardSnapshot &) const = default;
};

// The desktop's clipboard as insertion uses it. Thread-safe.
class DictationClipboard
{
public:
    virtual ~DictationClipboard() = default;
    virtual ClipboardSnapshot capture() = 0;
    // Makes the clipboard hold `text` as plain text; true only when it now
    // holds exactly that.
    virtual bool setText(const QString &text) = 0;
    // Moves on whenever the clipboard's contents change hands.
    virtual quint64 changeCount() = 0;
    // Writes the snapshot back while the count is still `expected`; true when it did.
    virtual bool restore(const ClipboardSnapshot &snapshot, quint64 expected) = 0;
    // How often programs have fetched what we put on the clipboard (not
    // only asked which forms it comes in); none where that cannot be seen.
    virtual std::optional<quint64> reads() { return std::nullopt; }
};

// Where the text is to go, read when the dictation starts.
struct DictationTarget
{
    std::optional<qint32> processIdentifier;
    std::optional<AtspiRef> focusedElement;
    bool operator==(const DictationTarget &) const = default;
};

// What insertion asks of the desktop. The calls may wait on other programs
// (each message at most a second) and run off the interface thread.
class DictationDesktop
{
public:
    virtual ~DictationDesktop() = default;
    // The program with the keyboard focus, none when there is none.
    virtual std::optional<qint32> frontmostProcess() = 0;
    virtual std::optional<AtspiRef> focusedElement() = 0;
    virtual AccessibleAnswer secureFieldState(const AtspiRef &element) = 0;
    // Whether the element takes text through its editable-text interface.
    virtual bool canInsertText(const AtspiRef &element) = 0;
    // Replaces the selection with `text`, or inserts it at the caret; true when the program said it did.
    virtual bool insertText(const AtspiRef &element, const QString &text) = 0;
    // Whether the target is a terminal (pasted with Ctrl+Shift+V).
    virtual bool isTerminal(const DictationTarget &target) = 0;
    // Presses the paste keys; false when they could not be made.
    virtual bool pressPaste(bool terminal) = 0;
    virtual DictationClipboard &clipboard() = 0;
};

class DictationTextInserting
{
public:
    virtual ~DictationTextInserting() = default;
    virtual DictationTarget captureTarget() = 0;
    virtual QCoro::Task<DictationInsertOutcome> insert(QString text, DictationTarget target) = 0;
};

class DictationTextInserter final : public DictationTextInserting
{
public:
    static constexpr std::chrono::milliseconds kPasteSettle{500};
    static constexpr std::chrono::milliseconds kPasteReadLimit{5000};

    // Where the clipboard shows its reads, the old contents come back as
    // soon as the program in front fetched the text, or after `readLimit`
    // when it never does; elsewhere after `settle`.
    explicit DictationTextInserter(std::shared_ptr<DictationDesktop> desktop,
                                   std::chrono::milliseconds settle = kPasteSettle,
                                   std::chrono::milliseconds readLimit = kPasteReadLimit);

    DictationTarget captureTarget() override;
    QCoro::Task<DictationInsertOutcome> insert(QString text, DictationTarget target) override;

    // Whether focus is where it was when `target` was read.
    static bool isStillFocused(DictationDesktop &desktop, const DictationTarget &target);

private:
    QCoro::Task<DictationInsertOutcome> paste(QString text, DictationTarget target);

    std::shared_ptr<DictationDesktop> m_desktop;
    std::chrono::milliseconds m_settle;
    std::chrono::milliseconds m_readLimit;
};
