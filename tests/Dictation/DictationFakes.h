/*
 * Lets dictation code run without a real desktop, clipboard, microphone or text field. FakeDesktop
 * hands out the FakeClipboard it owns, so a text written there by the code under test is what a
 * faked paste reads back. The clipboard's change count ties its methods together: writes, foreign
 * copies and restores raise it, and a restore works only while the count is the expected one.
 * FakeRecording leaves a small real file behind, and FakeInserter replaces the whole insertion
 * step. Tests set the public fields before a call and read the recorded ones after it.
 */
#pragma once
// Doubles for dictation's desktop, clipboard, recorder and inserter: each
// records what it was asked and answers as the test set it up.
#include "oru/Dictation/DictationInserter.h"
#include "oru/Dictation/DictationRecorder.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <mutex>

namespace DictationTest {

// Each method takes the lock, which is not recursive, so they must not call one another. Tests
// touch the fields without it and may do so only while no other thread uses the clipboard.
class FakeClipboard final : public DictationClipboard
{
public:
    ClipboardSnapshot capture() override
    {
        std::lock_guard g(lock);
        return contents;
    }
    bool setText(const QString &text) override
    {
        std::lock_guard g(lock);
        // Noted before the refusal, so writes lists attempts too. A refused text leaves contents
        // and count unchanged.
        writes << text;
        if (refuseText)
            return false;
        // Replaces the whole contents: other types held before, such as an image, are gone unless
        // a snapshot is restored.
        contents = ClipboardSnapshot{{ClipboardSnapshot::Item{{QStringLiteral("UTF8_STRING"), text.toUtf8()}}}};
        ++count;
        return true;
    }
    quint64 changeCount() override
    {
        std::lock_guard g(lock);
        return count;
    }
    bool restore(const ClipboardSnapshot &snapshot, quint64 expected) override
    {
        std::lock_guard g(lock);
        // With the count at 0, setText() makes it 1 and restore(snapshot, 1) works. If another
        // program copies in between, the count is 2 and the restore is refused, so the newer copy
        // survives.
        if (count != expected)
            return false;
        contents = snapshot;
        // A restore is a change as well, so the same expected value cannot be used twice.
        ++count;
        ++restores;
        return true;
    }
    std::optional<quint64> reads() override
    {
        std::lock_guard g(lock);
        return readsSeen;
    }
    // Another program fetches the contents; returns what it got.
    QString readElsewhere()
    {
        std::lock_guard g(lock);
        // Counts only when the test has switched counting on by giving readsSeen a value. An empty
        // clipboard, or one without text, gives an empty string.
        if (readsSeen)
            ++*readsSeen;
        return contents.items.isEmpty() ? QString()
                                        : QString::fromUtf8(contents.items.front().value(QStringLiteral("UTF8_STRING")));
    }
    // Another program copies something.
    void copyElsewhere(const QString &text)
    {
        std::lock_guard g(lock);
        contents = ClipboardSnapshot{{ClipboardSnapshot::Item{{QStringLiteral("UTF8_STRING"), text.toUtf8()}}}};
        ++count;
    }

    std::mutex lock;
    ClipboardSnapshot contents;
    quint64 count = 0;
    // Set: the reads of the contents are seen, as on X.
    std::optional<quint64> readsSeen;
    int restores = 0;
    bool refuseText = false;
    QStringList writes;
};

// The defaults describe an ordinary editable field in process 42, so a test changes only the
// answers it is about.
class FakeDesktop final : public DictationDesktop
{
public:
    std::optional<qint32> frontmostProcess() override { return front; }
    std::optional<AtspiRef> focusedElement() override { return focus; }
    AccessibleAnswer secureFieldState(const AtspiRef &) override { return secure; }
    bool canInsertText(const AtspiRef &) override { return editable; }
    bool insertText(const AtspiRef &element, const QString &text) override
    {
        // Recorded whether or not the insert works, as path=text, for example "/field=Hello
        // there".
        inserted << element.path + QLatin1Char('=') + text;
        return insertWorks;
    }
    bool isTerminal(const DictationTarget &) override { return terminal; }
    // The steps keep the order of a real paste: the key is noted, the clipboard is read, and only
    // then does afterPaste run. A copy made in that hook cannot change pastedText, but it raises
    // the count before control returns to the inserter. capture() does not count as a read, so a
    // test that watches reads calls readElsewhere() itself.
    bool pressPaste(bool asTerminal) override
    {
        keys << (asTerminal ? QStringLiteral("ctrl+shift+v") : QStringLiteral("ctrl+v"));
        // What the program in front reads when it handles the key.
        const ClipboardSnapshot now = board.capture();
        pastedText = now.items.isEmpty() ? QString()
                                         : QString::fromUtf8(now.items.front().value(QStringLiteral("UTF8_STRING")));
        if (afterPaste)
            afterPaste();
        return pasteWorks;
    }
    DictationClipboard &clipboard() override { return board; }

    std::optional<qint32> front = 42;
    std::optional<AtspiRef> focus = AtspiRef{QStringLiteral(":1.5"), QStringLiteral("/field")};
    AccessibleAnswer secure = AccessibleAnswer::no;
    bool editable = true;
    bool insertWorks = true;
    bool terminal = false;
    bool pasteWorks = true;
    std::function<void()> afterPaste;
    FakeClipboard board;
    QStringList inserted;
    QStringList keys;
    QString pastedText;
};

// A recorder that writes a small file where it was told.
class FakeRecording final : public DictationRecording
{
public:
    FakeRecording(QString path, bool startFails) : m_path(std::move(path)), m_startFails(startFails) {}
    QString filePath() const override { return m_path; }
    void start() override
    {
        // Thrown before the file is opened, so a failed start leaves nothing on disk.
        if (m_startFails)
            throw RecordingUnavailable();
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly))
            file.write("RIFF");
    }
    // Stopping keeps the file for the transcription, while cancel() deletes it.
    void stop() override { stopped = true; }
    void cancel() override { QFile::remove(m_path); }
    bool stopped = false;

private:
    QString m_path;
    bool m_startFails;
};

class FakeInserter final : public DictationTextInserting
{
public:
    DictationTarget captureTarget() override { return target; }
    // Takes its arguments by value, so the coroutine has its own copies for as long as it lives.
    QCoro::Task<DictationInsertOutcome> insert(QString text, DictationTarget to) override
    {
        texts << text;
        targets << to;
        co_return outcome;
    }
    DictationTarget target{42, AtspiRef{QStringLiteral(":1.5"), QStringLiteral("/field")}};
    DictationInsertOutcome outcome = DictationInsertOutcome::insertedByAccessibility;
    QStringList texts;
    QList<DictationTarget> targets;
};

} // namespace DictationTest
