// What an answer shows under its text: source pictures, the checked badge,
// web and local chips, the stop note, the link notice and the three message
// lines with their colours.
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/Message.h"
#include "oru/Client/OruSource.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowMemoryViews.h"

#include <gtest/gtest.h>

#include <functional>

namespace AnswerSourcesTests {

namespace {

// Creates a finished message and then sets the status again as raw text, so that tests can pass
// the status as a plain string.
std::shared_ptr<Message> answer(const QString &statusRaw = QStringLiteral("done"))
{
    auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("Answer [1]."), MessageStatus::Done);
    m->setStatusRaw(statusRaw);
    return m;
}

// The picture is optional: left out, the source still gives a chip but no picture. The title is
// built from the number.
OruSource source(qint64 n, const QString &url, std::optional<QString> image = std::nullopt)
{
    return OruSource{n, QStringLiteral("Title %1").arg(n), url, std::move(image)};
}

TEST(AnswerSources, SixSourcesWithPicturesShowFourPicturesAndSixChips)
{
    auto m = answer();
    QList<OruSource> sources;
    // Every source gets both a page and a picture, so the limit of four pictures is what separates
    // the two counts: 4 pictures, 6 chips.
    for (int n = 1; n <= 6; ++n)
        sources.append(source(n, QStringLiteral("https://site%1.example/page").arg(n),
                              QStringLiteral("https://img.example/%1.jpg").arg(n)));
    m->setSourcesData(OruSource::encodeList(sources));
    MessageRowModel row(m, {});
    ASSERT_TRUE(row.showsWebSources());
    const QVariantList pictures = row.sourcePictures();
    // Stops the test on another count before the loop reads four entries. They are the first four
    // sources, in their given order.
    ASSERT_EQ(pictures.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pictures[i].toMap().value(QStringLiteral("n")).toLongLong(), i + 1);
        EXPECT_TRUE(pictures[i].toMap().value(QStringLiteral("shows")).toBool());
    }
    EXPECT_EQ(row.webSourceChips().size(), 6);
}

TEST(AnswerSources, PicturesOnlyFromSourcesThatHaveOne)
{
    auto m = answer();
    // The badge needs this mark and at least one web source; here both are present, while no
    // source has a picture.
    m->setVerified(true);
    m->setSourcesData(OruSource::encodeList({source(1, QStringLiteral("https://a.example")),
                                             source(2, QStringLiteral("https://b.example"))}));
    MessageRowModel row(m, {});
    EXPECT_TRUE(row.sourcePictures().isEmpty());
    EXPECT_TRUE(row.showsVerifiedBadge());
    EXPECT_EQ(row.verifiedText(), QStringLiteral("sources checked"));
    EXPECT_EQ(row.webSourceChips().size(), 2);

    // A picture whose page address does not parse keeps its place but shows nothing;
    // a picture that is not on the web is never fetched.
    m->setSourcesData(OruSource::encodeList({source(1, QStringLiteral("http://[bad"), QStringLiteral("https://i.example/1.png")),
                                             source(2, QStringLiteral("https://b.example"), QStringLiteral("file:///etc/passwd"))}));
    // Read from the same row after the data was replaced, so the row follows the message. The
    // first entry stays but is marked as not showing, because its page address has an unclosed
    // bracket. The second has a proper page, and its file address is turned into an empty one.
    const QVariantList pictures = row.sourcePictures();
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_FALSE(pictures[0].toMap().value(QStringLiteral("shows")).toBool());
    EXPECT_TRUE(pictures[1].toMap().value(QStringLiteral("image")).toUrl().isEmpty());
}

TEST(AnswerSources, VerifiedWithoutSourcesShowsNoBadge)
{
    auto m = answer();
    m->setVerified(true);
    MessageRowModel row(m, {});
    // The mark alone is not enough: without sources there is nothing for the badge to stand
    // beside.
    EXPECT_FALSE(row.showsWebSources());
    EXPECT_FALSE(row.showsVerifiedBadge());
    // Unreadable source data reads as none.
    m->setSourcesData(QByteArray("[{\"n\":\"one\"}]"));
    EXPECT_FALSE(row.showsWebSources());
    EXPECT_TRUE(row.webSourceChips().isEmpty());
}

TEST(AnswerSources, LinkNoticeWaitsUntilTheAnswerStopsStreaming)
{
    const QString notice = QStringLiteral("Answered with your phone's folders.");
    // Only streaming holds the notice back. Queued and failed answers show it just as finished
    // ones do.
    for (const char *status : {"streaming", "done", "queued", "error"}) {
        SCOPED_TRACE(status);
        auto m = answer(QString::fromLatin1(status));
        m->setLinkNotice(notice);
        MessageRowModel row(m, {});
        EXPECT_EQ(row.linkNotice(), QLatin1String(status) == QLatin1String("streaming") ? QString() : notice);
    }
}

TEST(AnswerSources, EmptyStopNoteShowsNothing)
{
    auto m = answer();
    MessageRowModel row(m, {});
    EXPECT_TRUE(row.stopNote().isEmpty());
    // An empty note counts as no note, so the view can test the text alone.
    m->setStopNote(QString());
    EXPECT_TRUE(row.stopNote().isEmpty());
    m->setStopNote(QStringLiteral("Stopped."));
    EXPECT_EQ(row.stopNote(), QStringLiteral("Stopped."));
}

// One row goes through both outcomes. The second line and its colour replace the first, so a
// failure after a success is not left in the accent colour.
TEST(AnswerSources, FeedbackLineColour)
{
    auto m = answer();
    m->setServerId(QStringLiteral("s1"));
    int calls = 0;
    // Captured by reference, so changing it between the two calls changes what the next one
    // returns.
    bool accept = true;
    MessageRowCallbacks callbacks;
    // The coroutine returns without waiting for anything, so the result can be read straight after
    // sendFeedback().
    callbacks.onFeedback = [&](QString) -> QCoro::Task<bool> {
        ++calls;
        co_return accept;
    };
    MessageRowModel row(m, callbacks);
    row.sendFeedback(QStringLiteral("up"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(row.feedbackMessage(), QStringLiteral("Feedback saved."));
    EXPECT_EQ(row.feedbackMessageInk(), QStringLiteral("accent"));
    accept = false;
    row.sendFeedback(QStringLiteral("down"));
    EXPECT_EQ(row.feedbackMessage(), QStringLiteral("Feedback could not be saved. Try again."));
    EXPECT_EQ(row.feedbackMessageInk(), QStringLiteral("alert"));
}

// Memory views that have a line and cards for every finished answer.
class EveryAnswerHasMemory : public MessageRowMemoryViews
{
public:
    // Says yes for any message, whatever its status. Where the row still hides something, the
    // decision is therefore the row's own.
    bool showsUsedLine(const Message &) const override { return true; }
    QUrl usedLineComponent() const override { return QUrl(QStringLiteral("qrc:/used.qml")); }
    bool showsAnswerCards(const Message &) const override { return true; }
    QUrl answerCardsComponent() const override { return QUrl(QStringLiteral("qrc:/cards.qml")); }
};

// The row is made before the memory views are installed and still shows their parts afterwards, so
// it asks for the installed views each time and does not keep those it started with.
TEST(AnswerSources, MemoryLinesShowOnlyWhenTheMemoryViewsHaveThem)
{
    auto m = answer();
    MessageRowModel row(m, {});
    EXPECT_FALSE(row.showsMemoryUsedLine());
    EXPECT_FALSE(row.showsMemoryCards());

    MessageRowMemoryViews::install(std::make_shared<EveryAnswerHasMemory>());
    EXPECT_TRUE(row.showsMemoryUsedLine());
    EXPECT_TRUE(row.showsMemoryCards());
    EXPECT_EQ(row.memoryCardsComponent(), QUrl(QStringLiteral("qrc:/cards.qml")));
    // Cards belong under a finished answer only.
    m->setStatusRaw(QStringLiteral("streaming"));
    EXPECT_FALSE(row.showsMemoryCards());
    // The used line has no such limit and stays while the answer is streaming, so the two parts
    // have to be checked separately.
    EXPECT_TRUE(row.showsMemoryUsedLine());
    // The views are installed for the whole program, so they are removed before the next test. The
    // row then goes back to showing no memory line.
    MessageRowMemoryViews::install(nullptr);
    EXPECT_FALSE(row.showsMemoryUsedLine());
}

// The part under an answer that holds its sources and notices is made only
// once one of them shows: each of them alone calls for it (and says so when
// it comes), none of them leaves it unmade.
TEST(AnswerSources, SourcesOrNoticesShowWhenAnyOfThemDoes)
{
    // give() receives the message and the row, because the feedback line comes from a call on the
    // row and the others from the message's data.
    struct Case
    {
        const char *name;
        std::function<void(Message &, MessageRowModel &)> give;
    };
    // Each case starts from a bare answer and adds one thing. The picture is a single byte that is
    // no image, so having picture data is enough to call for the part.
    const Case cases[] = {
        {"a picture", [](Message &m, MessageRowModel &) { m.setImages({QByteArray("a")}); }},
        {"a web source",
         [](Message &m, MessageRowModel &) {
             m.setSourcesData(OruSource::encodeList({source(1, QStringLiteral("https://a.example"))}));
         }},
        {"a local source",
         [](Message &m, MessageRowModel &) {
             OruLocalSource pdf;
             // A local source here is a file inside a named connection, with its path relative to
             // that connection.
             pdf.connectionKey = QStringLiteral("k");
             pdf.connectionName = QStringLiteral("Flats");
             pdf.relativePath = QStringLiteral("lease.pdf");
             m.setLocalSourcesData(OruLocalSource::encodeList({pdf}));
         }},
        {"a stop note", [](Message &m, MessageRowModel &) { m.setStopNote(QStringLiteral("Stopped.")); }},
        {"a link notice", [](Message &m, MessageRowModel &) { m.setLinkNotice(QStringLiteral("From your phone.")); }},
        {"a feedback line", [](Message &, MessageRowModel &row) { row.sendFeedback(QStringLiteral("up")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = answer();
        // The server id and the feedback callback are set for all the cases, though only the last
        // one uses them. The check before the change shows that they do not call for the part by
        // themselves.
        m->setServerId(QStringLiteral("s1"));
        MessageRowCallbacks callbacks;
        callbacks.onFeedback = [](QString) -> QCoro::Task<bool> { co_return true; };
        MessageRowModel row(m, callbacks);
        EXPECT_FALSE(row.showsSourcesOrNotices());
        int told = 0;
        // Connected after that first check, so the count covers only signals caused by the change.
        QObject::connect(&row, &MessageRowModel::sourcesOrNoticesChanged, [&] { ++told; });
        c.give(*m, row);
        EXPECT_TRUE(row.showsSourcesOrNotices());
        // The signal matters as much as the value: a view that has not made the part yet learns
        // from it that the part is now needed.
        EXPECT_GT(told, 0);
    }
    // The memory line, once the memory views have one for the answer.
    auto m = answer();
    MessageRowModel row(m, {});
    EXPECT_FALSE(row.showsSourcesOrNotices());
    // Nothing on the message changes here; installing the views is enough to turn the answer to
    // yes, and removing them turns it back.
    MessageRowMemoryViews::install(std::make_shared<EveryAnswerHasMemory>());
    EXPECT_TRUE(row.showsSourcesOrNotices());
    MessageRowMemoryViews::install(nullptr);
    EXPECT_FALSE(row.showsSourcesOrNotices());
}

} // namespace

}  // namespace AnswerSourcesTests
