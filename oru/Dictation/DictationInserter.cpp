#include "oru/Dictation/DictationInserter.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

namespace {

// What the inserter decided before any paste.
enum class Step { focusMoved, secureField, inserted, paste };

} // namespace

DictationTextInserter::DictationTextInserter(std::shared_ptr<DictationDesktop> desktop,
                                             std::chrono::milliseconds settle,
                                             std::chrono::milliseconds readLimit)
    : m_desktop(std::move(desktop))
    , m_settle(settle)
    , m_readLimit(readLimit)
{
}

DictationTarget DictationTextInserter::captureTarget()
{
    DictationTarget target;
    target.processIdentifier = m_desktop->frontmostProcess();
    target.focusedElement = m_desktop->focusedElement();
    return target;
}

bool DictationTextInserter::isStillFocused(DictationDesktop &desktop, const DictationTarget &target)
{
    if (desktop.frontmostProcess() != target.processIdentifier)
        return false;
    if (!target.focusedElement)
        return true;
    const std::optional<AtspiRef> now = desktop.focusedElement();
    return now && *now == *target.focusedElement;
}

QCoro::Task<DictationInsertOutcome> DictationTextInserter::insert(QString text, DictationTarget target)
{
    std::shared_ptr<DictationDesktop> desktop = m_desktop;
    auto decide = [desktop, text, target]() -> Step {
        if (!isStillFocused(*desktop, target))
            return Step::focusMoved;
        // The field that has the focus now decides; with no element to ask
        // about, nothing is known to be a password field.
        std::optional<AtspiRef> element = target.focusedElement ? target.focusedElement : desktop->focusedElement();
        if (!element)
            return Step::paste;
        // A field whose kind cannot be told is treated as a password field:
        // dictated text must never land in one.
        if (desktop->secureFieldState(*element) != AccessibleAnswer::no)
            return Step::secureField;
        if (target.focusedElement && desktop->canInsertText(*element) && desktop->insertText(*element, text))
            return Step::inserted;
        return Step::paste;
    };
    const Step step = co_await onWorker(decide);
    switch (step) {
    case Step::focusMoved:
        co_return DictationInsertOutcome::focusMoved;
    case Step::secureField:
        co_return DictationInsertOutcome::secureField;
    case Step::inserted:
        co_return DictationInsertOutcome::insertedByAccessibility;
    case Step::paste:
        break;
    }
    co_return co_await paste(std::move(text), std::move(target));
}

QCoro::Task<DictationInsertOutcome> DictationTextInserter::paste(QString text, DictationTarget target)
{
    std::shared_ptr<DictationDesktop> desktop = m_desktop;
    struct Pasted
    {
        DictationInsertOutcome outcome = DictationInsertOutcome::failed;
        ClipboardSnapshot snapshot;
        quint64 count = 0;
        std::optional<quint64> reads;
    };
    auto press = [desktop, text, target]() -> Pasted {
        Pasted result;
        if (!isStillFocused(*desktop, target)) {
            result.outcome = DictationInsertOutcome::focusMoved;
            return result;
        }
        DictationClipboard &clipboard = desktop->clipboard();
        result.snapshot = clipboard.capture();
        const bool terminal = desktop->isTerminal(target);
        // The paste key is pressed only once the clipboard holds our text;
        // otherwise it would paste whatever was there before.
        if (!clipboard.setText(text)) {
            clipboard.restore(result.snapshot, clipboard.changeCount());
            qCInfo(ORU_LOG_APP("dictation")) << "the clipboard could not carry the dictation; its contents were put back";
            return result;
        }
        // The count that includes our own write, read before the key press:
        // anything that writes the clipboard after it is someone else's copy.
        result.count = clipboard.changeCount();
        result.reads = clipboard.reads();
        if (!desktop->pressPaste(terminal)) {
            clipboard.restore(result.snapshot, clipboard.changeCount());
            qCInfo(ORU_LOG_APP("dictation")) << "the paste keys could not be pressed; the clipboard was put back";
            return result;
        }
        result.outcome = DictationInsertOutcome::pasted;
        return result;
    };
    Pasted pasted = co_await onWorker(press);
    if (pasted.outcome != DictationInsertOutcome::pasted)
        co_return pasted.outcome;
    // The program reads the clipboard when it handles the key press; the old
    // contents come back after that, unless someone copied meanwhile. A busy
    // program may take a while to get to the key: giving the clipboard back
    // before it read would paste the old contents, or nothing.
    try {
        if (pasted.reads) {
            constexpr std::chrono::milliseconds step{20};
            DictationClipboard &clipboard = desktop->clipboard();
            for (auto waited = std::chrono::milliseconds(0);
                 waited < m_readLimit && clipboard.reads().value_or(0) <= *pasted.reads; waited += step)
                co_await ContinuousClock::standard().sleep(step);
        } else {
            co_await ContinuousClock::standard().sleep(m_settle);
        }
    } catch (const Cancelled &) {
        qCDebug(ORU_LOG_APP("dictation")) << "the wait after the paste was cut short; the clipboard is put back now";
    }
    auto giveBack = [desktop, snapshot = pasted.snapshot, count = pasted.count] {
        return desktop->clipboard().restore(snapshot, count);
    };
    const bool restored = co_await onWorker(giveBack);
    if (!restored)
        qCInfo(ORU_LOG_APP("dictation")) << "the clipboard changed during the paste; the newer contents stay";
    co_return DictationInsertOutcome::pasted;
}
