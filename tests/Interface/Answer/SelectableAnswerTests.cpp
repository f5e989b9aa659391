/*
 * Exercises the model behind a sheet that shows one answer as selectable text: what it snapshots
 * on opening, when it asks to be dismissed, and what copying, sharing and link clicks hand to the
 * platform. A sheet is built from a message or null, the markdown and the numbered sources. With a
 * live message it records a mark of content and status, and a later difference from that mark
 * raises dismissRequested. The fixture's recording platform stands in for clipboard, sharing, link
 * opening and the clock, so it has to be installed before a sheet acts. One test instead renders
 * the sheet from QML and reads back the visible words.
 */
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/SelectableAnswer.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace SelectableAnswerTests {

namespace {

// Offers content and statusRaw as notifying properties, with no store behind them. The setters
// emit even when the value is unchanged, which ChangeOrDeletionDismisses needs in order to send a
// notice that carries no difference.
class FakeMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString statusRaw READ statusRaw WRITE setStatusRaw NOTIFY statusRawChanged)
public:
    QString content() const { return m_content; }
    void setContent(const QString &c)
    {
        m_content = c;
        // Emitted after the assignment, because a directly connected slot runs inside the emit and
        // reads the new text.
        emit contentChanged();
    }
    QString statusRaw() const { return m_status; }
    void setStatusRaw(const QString &s)
    {
        m_status = s;
        emit statusRawChanged();
    }
signals:
    void contentChanged();
    void statusRawChanged();

private:
    QString m_content;
    // ChangeOrDeletionDismisses relies on this default: its second message goes from "done" to
    // "error" without a status being set first.
    QString m_status = QStringLiteral("done");
};

// The installed platform is a member, so it outlives each test body and is still alive when
// TearDown uninstalls it.
class SelectableAnswer : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override
    {
        // The memory hook is static state that some tests replace. An empty function here keeps
        // their lambda from reaching the next test.
        OpenedAnswerServices::setMemoryProse({});
        AnswerPlatform::install(nullptr);
    }
    RecordingAnswerPlatform platform;
};

TEST_F(SelectableAnswer, SnapshotIsTheReadableTextOfTheAnswer)
{
    // A null message is enough wherever only the text matters; the snapshot comes from the
    // markdown and sources.
    SelectableAnswerModel sheet(nullptr,
                                   QStringLiteral("# Title\n\nSee [site](https://site.example/) and "
                                                  "[mail](mailto:a@b.example) [1].\n\n- one\n- two"),
                                   {{1, QStringLiteral("http://one.example/")}});
    const ReadableText &r = sheet.opened().readable;
    // Blocks are separated by a blank line, list items by a single newline, and each item starts
    // with a bullet and two spaces.
    EXPECT_EQ(r.text, QStringLiteral("Title\n\nSee site and mail \u00B9.\n\n\u2022  one\n\u2022  two"));
    ASSERT_EQ(r.links.size(), 2);
    EXPECT_EQ(r.text.mid(r.links[0].start, r.links[0].length), QStringLiteral("site"));
    EXPECT_EQ(r.links[1].url, QUrl(QStringLiteral("http://one.example/")));
}

TEST_F(SelectableAnswer, WithoutSourcesCitationsAreBareSuperscripts)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("Fact [1, 2]."), {});
    EXPECT_TRUE(sheet.opened().sources.isEmpty());
    // The brackets, comma and space of [1, 2] give way to two superscripts parted by a thin space
    // (U+2009).
    EXPECT_EQ(sheet.plainText(), QStringLiteral("Fact \u00B9\u2009\u00B2."));
    EXPECT_TRUE(sheet.opened().readable.links.isEmpty());
}

TEST_F(SelectableAnswer, MemoryBlockIsKeptInMarkdownButNotShownOrCopied)
{
    // Cuts the text at the marker. Without a marker indexOf gives -1, and left(-1) returns the
    // whole string, so ordinary answers pass through.
    OpenedAnswerServices::setMemoryProse([](const QString &text) {
        return text.left(text.indexOf(QStringLiteral("<<<ORUMEMORY ")));
    });
    const QString content = QStringLiteral("Kept *prose*\n<<<ORUMEMORY {\"fact\":\"secret\"}>>>");
    SelectableAnswerModel sheet(nullptr, content, {});
    // The snapshot's markdown keeps the block, while the plain text and both clipboard forms are
    // made from the prose before it. The newline left in front of the marker does not show up in
    // them either.
    EXPECT_EQ(sheet.opened().markdown, content);
    EXPECT_EQ(sheet.plainText(), QStringLiteral("Kept prose"));
    sheet.copyAll();
    EXPECT_EQ(platform.clipboardHtml, QStringLiteral("<p>Kept <em>prose</em></p>"));
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("Kept prose"));
}

// Opening during streaming freezes the partial text. The first difference from the mark asks for
// dismissal, later ones stay silent, and the snapshot does not follow the message.
TEST_F(SelectableAnswer, StreamingAnswerClosesAtTheNextChangeAndSnapshotStays)
{
    FakeMessage message;
    message.setContent(QStringLiteral("Partial"));
    message.setStatusRaw(QStringLiteral("streaming"));
    SelectableAnswerModel sheet(&message, message.content(), {});
    // The spy has to exist before the first change, since it counts only signals emitted after its
    // creation.
    QSignalSpy dismissed(&sheet, &SelectableAnswerModel::dismissRequested);
    ASSERT_TRUE(sheet.opened().mark.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*sheet.opened().mark, (OpenedAnswer::Mark{QStringLiteral("Partial"), QStringLiteral("streaming")}));
    // Status is part of the mark, so this counts as a change although the text is still "Partial".
    message.setStatusRaw(QStringLiteral("done")); // same text, new status
    EXPECT_EQ(dismissed.count(), 1);
    message.setContent(QStringLiteral("Partial and more"));
    EXPECT_EQ(dismissed.count(), 1); // asked once only
    EXPECT_EQ(sheet.opened().markdown, QStringLiteral("Partial"));
    EXPECT_EQ(sheet.plainText(), QStringLiteral("Partial"));
}

TEST_F(SelectableAnswer, StoredMessageChangedOrDeletedDismisses)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    // Each call inserts and saves a fresh message, so the edited and the deleted case do not
    // affect each other.
    auto stored = [&container] {
        auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("Stored"), MessageStatus::Done);
        container->mainContext().insert(m);
        container->mainContext().save();
        return m;
    };

    auto edited = stored();
    SelectableAnswerModel editedSheet(edited.get(), edited->content(), {});
    QSignalSpy editedDismissed(&editedSheet, &SelectableAnswerModel::dismissRequested);
    ASSERT_EQ(editedSheet.opened().mark, (OpenedAnswer::Mark{QStringLiteral("Stored"), QStringLiteral("done")}));
    // The edit alone raises the signal; neither a save nor recheck() is needed.
    edited->setContent(QStringLiteral("Regenerated"));
    EXPECT_EQ(editedDismissed.count(), 1);

    auto deleted = stored();
    SelectableAnswerModel deletedSheet(deleted.get(), deleted->content(), {});
    QSignalSpy deletedDismissed(&deletedSheet, &SelectableAnswerModel::dismissRequested);
    // Checking an unchanged message asks for nothing, which ties the later count of 1 to the
    // removal.
    deletedSheet.recheck();
    EXPECT_EQ(deletedDismissed.count(), 0);
    container->mainContext().remove(deleted);
    // The local handle still holds the object after removal, so its pointer can be queried. The
    // answer is nullopt because the message has left its store, not because the pointer is null.
    EXPECT_EQ(OpenedAnswer::liveMessageText(deleted.get()), std::nullopt);
    deletedSheet.recheck();
    EXPECT_EQ(deletedDismissed.count(), 1);

    // Never inserted, so it has no live text despite its content. A FakeMessage differs: it is no
    // stored type, and its properties are read directly.
    auto loose = Message::create(QStringLiteral("assistant"), QStringLiteral("Loose"), MessageStatus::Done);
    EXPECT_EQ(OpenedAnswer::liveMessageText(loose.get()), std::nullopt) << "outside any store";
}

TEST_F(SelectableAnswer, SheetDrawsTheReadableText)
{
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    UserDefaults::install(&defaults);
    Appearance::install(&appearance);
    // Comes before the render because the QML written below imports Oru.Interface.Answer.
    registerAnswerTypes();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sheet.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nimport Oru.Interface.Answer\n"
               "SelectableAnswer { width: 600; height: 460 }\n");
    // Closing flushes the buffered text, so the QML engine reads a complete file.
    file.close();
    // Mixes many kinds of block with inline marks. Citation 3 has no source on purpose: only 1 and
    // 2 are supplied below.
    const QString answer = QStringLiteral(
        "# Trip plan\n\nTrains are **faster** than buses [1, 2] and *cheaper* on weekdays [3].\n\n"
        "- Book early\n- Take the `IC 512`\n\n1) Pack\n2) Go\n\n> Seats fill up fast.\n\n"
        "| Route | Time |\n|---|---|\n| A | 2 h |\n\n---\n\nSee [the timetable](https://rail.example/).");
    QStringList texts;
    // QML receives the sources as a list of maps with n and url, where the C++ constructor takes
    // number and address pairs. The callback collects the texts while the root item still exists.
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(path),
        {{QStringLiteral("answerText"), answer},
         {QStringLiteral("sources"), QVariantList{QVariantMap{{QStringLiteral("n"), 1}, {QStringLiteral("url"), QStringLiteral("https://one.example/")}},
                                                  QVariantMap{{QStringLiteral("n"), 2}, {QStringLiteral("url"), QStringLiteral("https://two.example/")}}}}},
        QSize(640, 480), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
    // Both globals point at locals of this test. They are cleared before the next ASSERT, which on
    // failure would return at once.
    Appearance::install(nullptr);
    UserDefaults::install(nullptr);
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_FALSE(shot.image.isNull());
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    OruTest::saveRenderArtifact(shot.image, QStringLiteral("Answer"), QStringLiteral("selectable-answer"));
    // The readable text: the words of every block, none of the markdown.
    const QString all = texts.join(u'\n');
    // The first sentence is matched in two parts because superscripts stand between "buses" and
    // "and".
    for (const char *part : {"Trip plan", "Trains are faster than buses", "cheaper on weekdays", "Book early",
                             "IC 512", "Seats fill up fast.", "the timetable"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(part))) << part << " not in: " << all.toStdString();
    for (const char *markup : {"**", "# Trip", "`IC", "|---|", "](https://"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(markup))) << markup << " in: " << all.toStdString();
}

// Uses plain TEST since no sheet is built and no platform is needed. The raw status is passed
// through as it is, and a null message has no live text.
TEST(OpenedAnswerMark, LiveTextOfAMessage)
{
    FakeMessage message;
    message.setContent(QStringLiteral("c"));
    message.setStatusRaw(QStringLiteral("queued"));
    EXPECT_EQ(OpenedAnswer::liveMessageText(&message), (OpenedAnswer::Mark{QStringLiteral("c"), QStringLiteral("queued")}));
    EXPECT_EQ(OpenedAnswer::liveMessageText(nullptr), std::nullopt);
}

TEST_F(SelectableAnswer, SnapshotShowsProseOnly)
{
    OpenedAnswerServices::setMemoryProse([](const QString &text) {
        return text.left(text.indexOf(QStringLiteral("<<<ORUMEMORY ")));
    });
    FakeMessage message;
    message.setContent(QStringLiteral("Answer text"));
    // The markdown given differs from the message's own content, so the check of the mark below
    // shows that it is read from the message and not from this argument.
    SelectableAnswerModel sheet(&message, QStringLiteral("Answer **text**<<<ORUMEMORY {\"a\":1}>>>"),
                                   {{1, QStringLiteral("https://one.example/")}});
    EXPECT_EQ(sheet.plainText(), QStringLiteral("Answer text"));
    ASSERT_TRUE(sheet.opened().mark.has_value());
    EXPECT_EQ(sheet.opened().mark->content, QStringLiteral("Answer text"));
    EXPECT_EQ(sheet.opened().sources.size(), 1);
}

TEST_F(SelectableAnswer, ChangeOrDeletionDismisses)
{
    FakeMessage message;
    message.setContent(QStringLiteral("v1"));
    message.setStatusRaw(QStringLiteral("streaming"));
    SelectableAnswerModel sheet(&message, QStringLiteral("v1"), {});
    QSignalSpy dismissed(&sheet, &SelectableAnswerModel::dismissRequested);
    // The setter emits, but content and status still equal the mark, so the notice is ignored.
    message.setStatusRaw(QStringLiteral("streaming")); // same values: nothing
    EXPECT_EQ(dismissed.count(), 0);
    message.setContent(QStringLiteral("v1 and more"));
    EXPECT_EQ(dismissed.count(), 1);

    FakeMessage second;
    SelectableAnswerModel other(&second, QStringLiteral("x"), {});
    QSignalSpy otherDismissed(&other, &SelectableAnswerModel::dismissRequested);
    second.setStatusRaw(QStringLiteral("error"));
    EXPECT_EQ(otherDismissed.count(), 1);

    // Allocated on the heap so it can be deleted while the sheet is open. The deletion itself asks
    // for dismissal, without recheck().
    auto *third = new FakeMessage;
    SelectableAnswerModel gone(third, QStringLiteral("x"), {});
    QSignalSpy goneDismissed(&gone, &SelectableAnswerModel::dismissRequested);
    delete third;
    EXPECT_EQ(goneDismissed.count(), 1);
}

// With no message there is no mark to compare with, so recheck() has no reason to dismiss.
TEST_F(SelectableAnswer, OpenedForAMissingMessageStaysOpen)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("Snapshot"), {});
    QSignalSpy dismissed(&sheet, &SelectableAnswerModel::dismissRequested);
    EXPECT_FALSE(sheet.opened().mark.has_value());
    sheet.recheck();
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(sheet.plainText(), QStringLiteral("Snapshot"));
}

TEST_F(SelectableAnswer, CopyAllPutsHtmlAndPlainText)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("**Bold** <script>x()</script>"), {});
    sheet.copyAll();
    EXPECT_TRUE(platform.clipboardHtml.contains(QStringLiteral("<strong>Bold</strong>")));
    // The raw script tag in the markdown must not reach the clipboard as a tag.
    EXPECT_FALSE(platform.clipboardHtml.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(platform.clipboardPlain.startsWith(QStringLiteral("Bold")));
    EXPECT_TRUE(sheet.copied());
    EXPECT_EQ(sheet.copyTitle(), QStringLiteral("Copied"));
    platform.advance(1000);
    // This second press comes at 1000 ms and does not extend the notice. The next 500 ms reach
    // 1500, where the title falls back; a restarted wait would have lasted until 2500.
    sheet.copyAll();
    platform.advance(500);
    EXPECT_FALSE(sheet.copied()); // 1.5 s after the first press
    EXPECT_EQ(sheet.copyTitle(), QStringLiteral("Copy All"));
}

TEST_F(SelectableAnswer, ShareHandsOverThePlainText)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("# Hi\n\nthere"), {});
    sheet.share();
    // The heading mark is gone, and the blank line between the two blocks is kept.
    EXPECT_EQ(platform.shared, QStringList{QStringLiteral("Hi\n\nthere")});
}

TEST_F(SelectableAnswer, LinksRouteThroughTheRouter)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("x"), {});
    // True means the link was handled, not that it was opened. The file address returns true yet
    // is missing from the opened list; false is for text that is no valid URL, such as the
    // unclosed bracket below.
    EXPECT_TRUE(sheet.openLink(QStringLiteral("https://a.example/")));
    EXPECT_TRUE(sheet.openLink(QStringLiteral("file:///etc/passwd"))); // taken, but not opened
    EXPECT_FALSE(sheet.openLink(QStringLiteral("http://[bad")));
    EXPECT_EQ(platform.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/"))});

    QList<QUrl> seen;
    const LinkRouter router([&seen](const QUrl &u) { seen.append(u); });
    // The router takes a QVariant holding either a QUrl or text. Empty or invalid values return
    // false and never reach the callback, so seen ends with one entry.
    EXPECT_TRUE(router.clickedOnLink(QVariant(QUrl(QStringLiteral("https://b.example/")))));
    EXPECT_FALSE(router.clickedOnLink(QVariant(QString())));
    EXPECT_FALSE(router.clickedOnLink(QVariant(QStringLiteral("http://[bad"))));
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(SelectableAnswer, ReadableHtmlEscapesAndLinks)
{
    SelectableAnswerModel sheet(nullptr, QStringLiteral("a <b> & [w](https://w.example/?q=\"1\")"), {});
    const QString html = sheet.readableHtml();
    // A tag typed in the answer appears as escaped text. In the address the quotes become %22, so
    // they cannot end the href attribute early.
    EXPECT_TRUE(html.contains(QStringLiteral("a &lt;b&gt; &amp; ")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://w.example/?q=%221%22\"")));
    EXPECT_EQ(sheet.bodySize(), 18);
}

} // namespace

}  // namespace SelectableAnswerTests

#include "SelectableAnswerTests.moc"
