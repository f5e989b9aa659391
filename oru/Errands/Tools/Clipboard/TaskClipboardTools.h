#pragma once
// The errand tools over the person's clipboard: clipboard_read hands the
// clipboard's text to the model, clipboard_write puts a text there. Both go
// through an approval card; neither stands behind the device-data gate.
//
// clipboard_read's card is made from the clipboard when the card is built,
// and the model receives exactly the text read then (the clipboard is not
// read again after the person allowed it). The card shows at most 200
// characters of a long text, so its heading says how long the text is and
// that all of it goes to the model: the person is never led to think that
// only what they can see leaves this computer.
//
// Every clipboard access happens on the interface thread; the tools hop
// there themselves.
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <QString>

#include <memory>
#include <optional>

class QClipboard;

// The clipboard as the tools use it. Called on the interface thread only.
class TaskClipboard
{
public:
    virtual ~TaskClipboard() = default;
    // The clipboard's plain text; nothing when it holds no text.
    virtual std::optional<QString> read() = 0;
    // Replaces the clipboard's contents with the text.
    virtual void write(const QString &text) = 0;
};

// The desktop's clipboard (QClipboard's Clipboard mode, not the X11
// selection). Needs a QGuiApplication.
class SystemClipboard final : public TaskClipboard
{
public:
    std::optional<QString> read() override;
    void write(const QString &text) override;
};

// A clipboard in memory, for tests and for a process without a display.
class MemoryClipboard final : public TaskClipboard
{
public:
    std::optional<QString> read() override { return text; }
    void write(const QString &written) override { text = written; }

    std::optional<QString> text;
};

struct TaskClipboardTools
{
    std::shared_ptr<TaskClipboard> clipboard;

    // The card shows at most this many characters (graphemes) of the text.
    static constexpr qsizetype kShownCharacters = 200;
};

// "clipboard_read" and "clipboard_write" over the clipboard.
TaskToolFamily makeClipboardTools(const TaskClipboardTools &tools);

// The family maker the runtime installs (TaskToolFamilies::clipboard).
TaskToolFamily makeClipboardFamily(const TaskErrandToolSources &sources, std::shared_ptr<TaskClipboard> clipboard);

namespace TaskClipboardText {
// Counts use the person's locale ("1,234" in English) and drop the "s" for 1.
// What the read card says leaves (its warning line): for a text the card
// shows whole, "Oru receives this text as shown: 57 characters."; for a
// longer one, "Oru receives all 1,234 characters; this card shows the first
// 200.".
QString readNotice(qsizetype characters);
// "Copy to your clipboard: 1,234 characters".
QString writeHeading(qsizetype characters);
} // namespace TaskClipboardText
