/*
 * Each tool works in two steps, a card made before approval and a run after it. Reading takes the
 * text from the clipboard while the card is built and carries it to the run in the card's
 * snapshot, so that run needs no clipboard. Writing takes its text from the call's arguments in
 * both steps, and only the run touches the clipboard. Both tools share one TaskClipboard and reach
 * it by a hop to the interface thread, which SystemClipboard asserts.
 */
#include "oru/Errands/Tools/Clipboard/TaskClipboardTools.h"

#include "oru/Client/TaskCallSupport.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Graphemes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

namespace {

const QString kClipboardReadTool = QStringLiteral("clipboard_read");
const QString kClipboardWriteTool = QStringLiteral("clipboard_write");

// "1 character", "1,234 characters" in the person's locale.
QString characterCount(qsizetype count)
{
    // Only exactly 1 is singular, so an empty text reads "0 characters".
    return QLocale().toString(qint64(count)) + (count == 1 ? QStringLiteral(" character") : QStringLiteral(" characters"));
}

// What the clipboard holds now, read on the interface thread.
QCoro::Task<QString> clipboardText(std::shared_ptr<TaskClipboard> clipboard)
{
    // The hop's task returns nothing, so the text comes back through this string. Closure and
    // coroutine share its ownership, which keeps it alive for whichever ends last.
    auto text = std::make_shared<QString>();
    // A clipboard without text becomes an empty string here, and the read card and its run both
    // test for that.
    auto readIt = [clipboard, text] { *text = clipboard->read().value_or(QString()); };
    QCoro::Task<void> hop = TaskCallSupport::onMain(readIt);
    co_await std::move(hop);
    co_return *text;
}

QCoro::Task<TaskApproval> clipboardReadCard(std::shared_ptr<TaskClipboard> clipboard)
{
    QCoro::Task<QString> reading = clipboardText(clipboard);
    const QString text = co_await std::move(reading);

    TaskApproval card;
    card.toolName = kClipboardReadTool;
    card.heading = QStringLiteral("Read your clipboard");
    card.offersForErrand = false;
    // Set before the empty check, so the card for an empty clipboard has a snapshot too. The run
    // then answers from that, even if text was copied while the card was waiting.
    card.snapshot = text;
    if (text.isEmpty()) {
        card.detail = QStringLiteral("Your clipboard holds no text.");
        co_return card;
    }
    // Exactly 200 characters are shown whole; with 201 the card shows the first 200 and an
    // ellipsis. The snapshot keeps the full text either way.
    const qsizetype characters = Graphemes::count(text);
    card.detail = characters <= TaskClipboardTools::kShownCharacters
        ? text
        : Graphemes::prefix(text, TaskClipboardTools::kShownCharacters) + QChar(0x2026);
    card.warning = TaskClipboardText::readNotice(characters);
    co_return card;
}

// The model receives the text the card was made from, never a later one.
QCoro::Task<TaskToolOutcome> sendCardText(TaskArguments, TaskApproval card)
{
    // A card without a snapshot is answered like one made from an empty clipboard.
    const QString text = card.snapshot.value_or(QString());
    TaskToolOutcome outcome;
    if (text.isEmpty()) {
        outcome.content = QStringLiteral("The clipboard holds no text.");
        co_return outcome;
    }
    outcome.content = text;
    outcome.sent = QStringLiteral("Sent: the clipboard text");
    co_return outcome;
}

QCoro::Task<TaskApproval> clipboardWriteCard(TaskArguments arguments)
{
    // A missing argument is not refused at this step: the card shows an empty text and a count of
    // 0, and the refusal comes from writeText.
    const QString text = arguments.string(QStringLiteral("text")).value_or(QString());
    TaskApproval card;
    card.toolName = kClipboardWriteTool;
    card.heading = TaskClipboardText::writeHeading(Graphemes::count(text));
    card.detail = text;
    card.offersForErrand = false;
    co_return card;
}

QCoro::Task<TaskToolOutcome> writeText(std::shared_ptr<TaskClipboard> clipboard, TaskArguments arguments,
                                       TaskToolLive live)
{
    // Only a missing text is refused. An empty string that was passed goes on and is written.
    const std::optional<QString> text = arguments.string(QStringLiteral("text"));
    if (!text)
        throw TaskToolError(QStringLiteral("Missing required field: text."));
    const CancelToken stop = live.cancel;
    // The stop is looked at on the interface thread right before the write,
    // so a stopped errand never changes the clipboard.
    auto writeIt = [clipboard, stop, written = *text] {
        stop.throwIfCancelled();
        clipboard->write(written);
    };
    QCoro::Task<void> hop = TaskCallSupport::onMain(writeIt);
    co_await std::move(hop);
    TaskToolOutcome outcome;
    outcome.content = QStringLiteral("Copied to the clipboard.");
    co_return outcome;
}

} // namespace

std::optional<QString> SystemClipboard::read()
{
    assertMainThread("SystemClipboard::read");
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    // Content without a plain text form, such as a lone image, gives an empty string here and so
    // counts as no text.
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void SystemClipboard::write(const QString &text)
{
    assertMainThread("SystemClipboard::write");
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Reading treats a missing clipboard as holding no text, but writing has to throw: a plain
    // return would let writeText go on to report the text as copied.
    if (!clipboard) {
        qCWarning(ErrandsLog::log()) << "there is no clipboard in this session; the text was not copied";
        throw TaskToolError(QStringLiteral("There is no clipboard to copy to."));
    }
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

namespace TaskClipboardText {

QString readNotice(qsizetype characters)
{
    // The limit is the one clipboardReadCard cuts at, so the notice and the shown text agree: 200
    // gives the "as shown" sentence, 201 the one about the first 200.
    if (characters <= TaskClipboardTools::kShownCharacters)
        return QStringLiteral("Oru receives this text as shown: ") + characterCount(characters) + u'.';
    return QStringLiteral("Oru receives all ") + characterCount(characters) + QStringLiteral("; this card shows the first ")
        + QLocale().toString(qint64(TaskClipboardTools::kShownCharacters)) + u'.';
}

QString writeHeading(qsizetype characters)
{
    return QStringLiteral("Copy to your clipboard: ") + characterCount(characters);
}

} // namespace TaskClipboardText

TaskToolFamily makeClipboardTools(const TaskClipboardTools &tools)
{
    // Without a clipboard from the caller the desktop's is used. The closures below hold the
    // pointer by value, so it outlives the tools argument.
    const std::shared_ptr<TaskClipboard> clipboard =
        tools.clipboard ? tools.clipboard : std::make_shared<SystemClipboard>();

    TaskTool read;
    read.preview = [clipboard](TaskArguments) { return clipboardReadCard(clipboard); };
    read.run = &TaskTool::runsOnlyWhenAllowed;
    // The read's work sits in the allowed run because sendCardText needs the card, whose snapshot
    // is its only source of text.
    read.runAllowed = &sendCardText;

    TaskTool write = TaskTool::make([clipboard](TaskArguments arguments, TaskToolLive live) {
        return writeText(clipboard, std::move(arguments), std::move(live));
    });
    write.preview = &clipboardWriteCard;

    TaskToolFamily family;
    family.insert(kClipboardReadTool, read);
    family.insert(kClipboardWriteTool, write);
    return family;
}

TaskToolFamily makeClipboardFamily(const TaskErrandToolSources &, std::shared_ptr<TaskClipboard> clipboard)
{
    // The sources play no part here, and a null clipboard is passed on to get the desktop one.
    return makeClipboardTools(TaskClipboardTools{std::move(clipboard)});
}
