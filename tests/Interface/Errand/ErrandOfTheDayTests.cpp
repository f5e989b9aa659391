// The errand of the day: its card (try it, read the steps, the platform note,
// the hide menu), its clip (poster fetched once, muted looping player on
// play), the earlier errands with their sheet, the guide's "Show me" page
// following the feed, and all of them drawn light and dark.
#include "oru/Interface/Errand/EarlierErrands.h"
#include "oru/Interface/Errand/ErrandClip.h"
#include "oru/Interface/Errand/ErrandFeedStore.h"
#include "oru/Interface/Errand/ErrandGuidePage.h"
#include "oru/Interface/Errand/ErrandGuideView.h"
#include "oru/Interface/Errand/ErrandOfTheDayCard.h"
#include "oru/Platform/ServiceAddress.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "ErrandSeamsTestsScene.h"
#include "support/EventLoopHelpers.h"
#include "support/FakeServiceFeed.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ErrandOfTheDayTests {

namespace {

// Posts differ just in id and page address, so tests tell them apart by id. Poster, clip and
// platforms are left unset for the tests that need them. The date is in ISO form, which the
// earlier errands list turns into "Mar 5" under en_US.
ErrandPost postNamed(const QString &id)
{
    ErrandPost post;
    post.id = id;
    post.date = QStringLiteral("2025-03-05");
    post.title = QStringLiteral("Tidy the Downloads folder");
    post.summary = QStringLiteral("Oru sorts what piled up in Downloads into folders by kind.");
    post.ask = QStringLiteral("Sort my Downloads folder.");
    post.page = QUrl(ServiceAddress::webBase().toString() + QStringLiteral("/blog/") + id);
    return post;
}

// Poster loads the test scripts: each hands back the sample poster (or
// fails) and is counted.
struct PosterLoads
{
    // Holds the addresses in the order they were asked for, failed loads included, because the
    // address is added before the failure is raised.
    QList<QUrl> asked;
    // Read when a load runs, not when loader() is called, so a test may set it after handing the
    // loader out.
    bool fails = false;
    QByteArray bytes = FakeServiceFeed::samplePoster();

    // The returned function keeps a pointer to this object, so a PosterLoads has to outlive the
    // clips, cards and guides that use its loader. The tests declare it before them for that
    // reason.
    ErrandClip::Load loader()
    {
        // The address is taken by value so that the coroutine owns its copy. An exception thrown
        // in the body is kept in the task and comes out where the task is awaited, as a failed
        // download would.
        return [this](QUrl url) -> QCoro::Task<QByteArray> {
            asked.append(url);
            if (fails)
                throw UrlError(UrlError::Code::badServerResponse);
            co_return bytes;
        };
    }
};

// Writes the sample clip into `folder`; its path, or empty when it could not.
QString writeSampleClip(const QTemporaryDir &folder)
{
    // The file is closed, and its bytes flushed, when this object goes out of scope on return. The
    // path stays good while the caller's temporary folder lives, since the folder removes its
    // contents when it is destroyed.
    QFile movie(folder.filePath(QStringLiteral("clip.avi")));
    // Comparing the written size also catches a short write, which would otherwise leave a broken
    // clip and a confusing playback failure later.
    if (!folder.isValid() || !movie.open(QIODevice::WriteOnly)
        || movie.write(FakeServiceFeed::sampleClip()) != FakeServiceFeed::sampleClip().size())
        return {};
    return movie.fileName();
}

} // namespace

// The card is given a fill action, no hide action and its own link opener, so the test sees the
// opened addresses without starting a browser.
TEST(ErrandOfTheDayCardTest, TryItHandsTheAskAndReadStepsOpensThePageEachTime)
{
    QStringList filled;
    QList<QUrl> opened;
    const ErrandPost post = postNamed(QStringLiteral("a"));
    ErrandOfTheDayCard card(post, [&](const QString &ask) { filled << ask; }, {}, QStringLiteral("Errand of the day"),
                            nullptr, {}, [&](const QUrl &url) { opened << url; });
    QSignalSpy reading(&card, &ErrandOfTheDayCard::readingChanged);
    card.tryIt();
    EXPECT_EQ(filled, QStringList{post.ask});
    card.readSteps();
    // reading goes on and off again within the one call, so it is already false here. That is why
    // two presses make four signals, and why the second press opens the page again instead of
    // being taken as no change.
    EXPECT_FALSE(card.reading());
    card.readSteps();
    EXPECT_FALSE(card.reading());
    EXPECT_EQ(opened, (QList<QUrl>{post.page, post.page}));
    // On and off once per press.
    EXPECT_EQ(reading.count(), 4);
    EXPECT_FALSE(card.canHide());
    card.hide(); // no menu, nothing to call
}

// No platform list means no limit, and a list that names mac or linux keeps the button. With
// iphone alone the button goes and the note comes. The cards have no fill action, so the button's
// presence doesn't depend on one.
TEST(ErrandOfTheDayCardTest, ThePlatformNoteTakesTheTryItButtonAway)
{
    const struct
    {
        std::optional<QStringList> platforms;
        bool tryIt;
        const char *note;
    } cases[] = {
        {std::nullopt, true, ""},
        {QStringList{"iphone", "mac"}, true, ""},
        {QStringList{"linux"}, true, ""},
        {QStringList{"iphone"}, false, "This errand works only on iPhone today."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        ErrandPost post = postNamed(QStringLiteral("a"));
        post.platforms = c.platforms;
        ErrandOfTheDayCard card(post, {}, {}, QStringLiteral("Errand of the day"));
        EXPECT_EQ(card.showsTryIt(), c.tryIt);
        EXPECT_EQ(card.platformNote(), QString::fromUtf8(c.note));
    }
}

// Handing over a hide action is what gives the card its menu. hide() calls that action once and
// leaves what happens next to the host.
TEST(ErrandOfTheDayCardTest, TheMenuHidesThroughTheHostsAction)
{
    int hidden = 0;
    ErrandOfTheDayCard card(postNamed(QStringLiteral("a")), {}, [&] { ++hidden; }, QStringLiteral("Errand of the day"));
    EXPECT_TRUE(card.canHide());
    EXPECT_EQ(card.hideLabel(), QStringLiteral("Hide today\u2019s errand"));
    card.hide();
    EXPECT_EQ(hidden, 1);
}

// A poster is shown when the post has an address for it and the load succeeds. Playing depends on
// the clip alone: the case without a poster and the one whose poster fails both still play.
TEST(ErrandClipTest, ThePosterIsFetchedOnceAndPlayOnlyWithAClip)
{
    const struct
    {
        const char *name;
        bool poster;
        bool clip;
        bool fails;
        bool shown;
    } cases[] = {
        {"poster and clip", true, true, false, true},
        {"poster without clip", true, false, false, true},
        {"clip without poster", false, true, false, false},
        {"poster that fails", true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ErrandPost post = postNamed(QStringLiteral("a"));
        if (c.poster)
            post.poster = QUrl(QStringLiteral("https://oru.invalid/p.png"));
        if (c.clip)
            post.clip = QUrl(QStringLiteral("https://oru.invalid/c.avi"));
        PosterLoads loads;
        loads.fails = c.fails;
        ErrandClip clip(post, loads.loader());
        clip.appeared();
        // Even the failing case has to end with one request, so a failed load isn't tried again by
        // this second call.
        clip.appeared(); // coming on screen again fetches nothing more
        // Where a poster is due the test waits for it. Otherwise it lets pending events run first,
        // so a poster that wrongly arrives late would still be noticed.
        if (c.shown)
            EXPECT_TRUE(OruTest::spinUntil([&] { return clip.hasPoster(); }));
        else
            OruTest::drainEvents();
        EXPECT_EQ(clip.hasPoster(), c.shown);
        EXPECT_EQ(loads.asked.size(), c.poster ? 1 : 0);

        EXPECT_EQ(clip.hasClip(), c.clip);
        QSignalSpy started(&clip, &ErrandClip::playingChanged);
        // The player follows the source as it changes.
        const QMetaProperty source = clip.metaObject()->property(clip.metaObject()->indexOfProperty("source"));
        // QML reads a bound property again when its notify signal fires. With another signal here,
        // play() would change the source while the player kept the old one.
        EXPECT_EQ(source.notifySignal(), QMetaMethod::fromSignal(&ErrandClip::playingChanged));
        // The second call finds the clip already playing and sends no further signal. For a post
        // without a clip, both calls do nothing.
        clip.play();
        clip.play();
        EXPECT_EQ(started.count(), c.clip ? 1 : 0);
        EXPECT_EQ(clip.playing(), c.clip);
        // The clip address is optional, and it is read here just in the cases that set it.
        EXPECT_EQ(clip.source(), c.clip ? *post.clip : QUrl());
        EXPECT_TRUE(clip.muted());
        EXPECT_TRUE(clip.loops());
    }
}

// A picture narrower than the limit keeps its size, as the 640 wide sample does. A wider one
// shrinks in proportion: 3000 by 1000 is three to one, so its height ends as a third of the
// greatest width.
TEST(ErrandClipTest, APosterIsDecodedNoWiderThanTheCardDrawsAndNonsenseGivesNone)
{
    const QImage wide = ErrandClip::decodePoster(FakeServiceFeed::samplePoster());
    ASSERT_FALSE(wide.isNull());
    EXPECT_EQ(wide.width(), 640);
    QImage huge(3000, 1000, QImage::Format_RGB32);
    huge.fill(Qt::red);
    QByteArray png;
    // The buffer writes straight into png, so the array holds the encoded picture once save()
    // returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    const QImage kept = ErrandClip::decodePoster(png);
    EXPECT_EQ(kept.width(), ErrandClip::kMaxPosterWidth);
    EXPECT_EQ(kept.height(), ErrandClip::kMaxPosterWidth / 3);
    // Bytes that can't be decoded, or no bytes at all, give a null image, so callers must test
    // isNull() before using the result.
    EXPECT_TRUE(ErrandClip::decodePoster("not a picture").isNull());
    EXPECT_TRUE(ErrandClip::decodePoster({}).isNull());
}

// Times come in milliseconds and are cut down to whole seconds, so 1,999 shows as 0:01. A negative
// position counts as zero. Hours appear when there are some: 3,725,000 ms is 3,725 seconds, which
// is 1 hour, 2 minutes and 5 seconds, shown as 1:02:05.
TEST(ErrandClipTest, TheControlsShowThePositionAndLengthOfTheClip)
{
    const struct
    {
        qint64 position, duration;
        const char *shown;
    } cases[] = {
        {0, 0, "0:00 / 0:00"},
        {7'400, 62'000, "0:07 / 1:02"},
        {-5, 1'999, "0:00 / 0:01"},
        {3'725'000, 7'200'000, "1:02:05 / 2:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrandClip::timeText(c.position, c.duration), QString::fromLatin1(c.shown)) << c.shown;
}

TEST(EarlierErrandsTest, TheHeaderOpensTheRowsAndARowOpensItsCard)
{
    // A default-built QLocale copies the current default. The guard puts it back on every way out,
    // a failed assertion included, so the en_US setting doesn't leak into other tests.
    const QLocale before;
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QStringList filled;
    // The callback has to look at the list, but is made before the list exists, so it goes through
    // this pointer, set right after construction. The flag records whether the sheet was already
    // gone when the ask arrived, which checking after tryIt() couldn't tell.
    EarlierErrands *watched = nullptr;
    bool closedBeforeTheAsk = false;
    EarlierErrands list([&](const QString &ask) {
        filled << ask;
        closedBeforeTheAsk = watched && watched->card() == nullptr;
    });
    watched = &list;
    EXPECT_FALSE(list.shown());
    // A date that isn't in ISO form can't be shortened and is shown as written: "March 4" stays,
    // while 2025-03-05 becomes "Mar 5".
    ErrandPost worded = postNamed(QStringLiteral("b"));
    worded.date = QStringLiteral("March 4");
    list.setPosts({postNamed(QStringLiteral("a")), worded});
    EXPECT_TRUE(list.shown());

    // Having posts makes the list visible but leaves it closed. The header's label names what a
    // press will do, so it says "Show" while closed and "Hide" once open.
    EXPECT_FALSE(list.open());
    EXPECT_EQ(list.headerLabel(), QStringLiteral("Show earlier errands"));
    EXPECT_EQ(list.chevron(), QStringLiteral("chevron.down"));
    list.toggle();
    EXPECT_EQ(list.headerLabel(), QStringLiteral("Hide earlier errands"));
    EXPECT_EQ(list.chevron(), QStringLiteral("chevron.up"));

    const QVariantList rows = list.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("date").toString(), QStringLiteral("Mar 5"));
    EXPECT_EQ(rows[0].toMap().value("label").toString(), QStringLiteral("Tidy the Downloads folder, Mar 5"));
    EXPECT_EQ(rows[1].toMap().value("date").toString(), QStringLiteral("March 4"));
    EXPECT_EQ(list.rowHint(), QStringLiteral("Opens this errand's card"));

    // Rows count from 0, so this is the post dated "March 4", and its date goes into the card's
    // heading. An earlier errand's card has no hide menu.
    list.showRow(1);
    ASSERT_NE(list.card(), nullptr);
    EXPECT_EQ(list.card()->heading(), QStringLiteral("Errand of March 4"));
    EXPECT_FALSE(list.card()->canHide());
    // Trying it closes the sheet first, then the ask goes on.
    list.card()->tryIt();
    // tryIt() makes the list drop the very card it was called on, so a pointer kept from before
    // that call must not be used. The test asks for list.card() afresh each time.
    EXPECT_EQ(list.card(), nullptr);
    EXPECT_EQ(filled, QStringList{worded.ask});
    EXPECT_TRUE(closedBeforeTheAsk);

    list.showRow(0);
    ASSERT_NE(list.card(), nullptr);
    list.dismiss();
    EXPECT_EQ(list.card(), nullptr);
    // With two posts the rows are 0 and 1. An index past the end opens nothing and leaves the card
    // null.
    list.showRow(7); // no such row
    EXPECT_EQ(list.card(), nullptr);
}

// Gives the tests a store fed from a file in a temporary folder, with defaults held in memory, on
// top of the scene support from the base class. GoogleTest builds a new fixture for each test, so
// a post hidden in one doesn't stay hidden in the next.
class ShowMePageTest : public ErrandSceneTest
{
protected:
    void SetUp() override
    {
        ErrandSceneTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test tries to write a
        // feed into a folder that isn't there.
        ASSERT_TRUE(feedFolder.isValid());
    }

    // Posts go through their own toJson(), so the feed has the shape ErrandPost itself writes.
    // Their order is kept, and it matters: the first becomes today's errand and the others the
    // earlier ones.
    QByteArray feedOf(const QStringList &ids)
    {
        Json::Value posts = Json::Value::array();
        for (const QString &id : ids)
            posts.push_back(postNamed(id).toJson());
        Json::Value feed = Json::Value::object();
        feed["posts"] = posts;
        return Json::write(feed);
    }

    // The file is closed before the store is made, so the whole feed is on disk by then. A second
    // call in the same test overwrites the same feed.json. The store is handed the fixture's
    // defaults by pointer and must not outlive the fixture.
    std::unique_ptr<ErrandFeedStore> storeWith(const QStringList &ids)
    {
        QFile file(feedFolder.filePath(QStringLiteral("feed.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(feedOf(ids));
        file.close();
        return std::make_unique<ErrandFeedStore>(&defaults, file.fileName(), ErrandFeedStore::Load());
    }

    static ErrandGuideView::Fill ignore()
    {
        return [](const QString &) {};
    }

    // One step is enough: show-me then sits at index 1, so a single next() from the start reaches
    // it.
    QList<ErrandGuidePage> pages() const
    {
        LearnCopy copy;
        copy.firstRun.append({QStringLiteral("Ask"), QStringLiteral("Ask for something.")});
        return ErrandGuidePage::all(copy, QStringLiteral("Click"));
    }

    QTemporaryDir feedFolder;
    MemoryUserDefaults defaults;
};

// A playing clip scrolled out of its page stops; scrolled back it is the
// paused player, not the poster, with its controls and rounded corners.
TEST_F(ShowMePageTest, AClipScrolledOutOfViewPausesAndComesBackPaused)
{
    QTemporaryDir media;
    const QString movie = writeSampleClip(media);
    ASSERT_FALSE(movie.isEmpty());
    PosterLoads loads;
    ErrandPost post = postNamed(QStringLiteral("today"));
    post.poster = QUrl(QStringLiteral("https://oru.invalid/p.png"));
    post.clip = QUrl::fromLocalFile(movie);

    // The content is 1400 high in a window of 320, so it can scroll by up to 1080. Moving it to
    // 900 takes the clip, placed 20 from the top, well out of view.
    const QUrl url = scene(QStringLiteral("Scrolled.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property QtObject model
    width: 520
    height: 320
    color: KitPalette.kitControlBackground
    Flickable {
        objectName: "page"
        anchors.fill: parent
        clip: true
        contentHeight: 1400
        ErrandClip { x: 20; y: 20; width: 480; clipModel: root.model as ErrandClipModel }
    }
})");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        // A fresh clip for each appearance, so the dark pass also starts with a clip that hasn't
        // been played.
        ErrandClip shown(post, loads.loader());
        bool played = false, paused = false;
        // The starting values here are ones the checks below reject. If the callback returns early
        // because the page isn't found, the test fails instead of passing on untouched values.
        int postersBack = -1, controlsBack = -1;
        bool onScreenAtFirst = false, onScreenScrolled = true, pictureHasFrame = false;
        QImage back;
        // The callback runs while the scene is alive, so scrolling, playing and grabbing happen
        // inside it. Results are copied to the outer variables because the items can't be relied
        // on afterwards.
        const KitSnapshotResult shot = kitRenderQml(
            url, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&shown)}}, QSize(520, 320),
            [&](QQuickItem &root) {
                auto *page = root.findChild<QQuickItem *>(QStringLiteral("page"));
                if (!page)
                    return;
                onScreenAtFirst = shown.onScreen();
                QSignalSpy left(&shown, &ErrandClip::leftScreen);
                shown.play();
                // A position above zero shows that playback really advanced, not just that the
                // player was told to start.
                played = OruTest::spinUntil([&] { return shown.running() && shown.position() > 0; });
                page->setProperty("contentY", 900);
                paused = OruTest::spinUntil([&] { return !shown.running(); });
                onScreenScrolled = shown.onScreen();
                // Scrolling away once must report once. The count is taken before the page moves
                // back.
                EXPECT_EQ(left.count(), 1);
                page->setProperty("contentY", 0);
                // Being on screen again is worked out after the scroll, so the test waits for it
                // before counting items and taking the picture.
                OruTest::spinUntil([&] { return shown.onScreen(); });
                postersBack = visibleItemsNamed(&root, QStringLiteral("errandClipPoster"));
                controlsBack = visibleItemsNamed(&root, QStringLiteral("errandClipControls"));
                back = root.window()->grabWindow();
                if (auto *video = root.findChild<QQuickItem *>(QStringLiteral("errandClipVideo")))
                    pictureHasFrame = video->property("hasFrame").toBool();
                EXPECT_FALSE(shown.running()) << "nothing starts it again on its own";
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(onScreenAtFirst);
        EXPECT_TRUE(played) << "the clip played";
        EXPECT_TRUE(paused) << "scrolled away, it paused";
        EXPECT_FALSE(onScreenScrolled);
        EXPECT_EQ(postersBack, 0) << "the player stays in the poster's place";
        EXPECT_EQ(controlsBack, 1) << "a paused clip shows its controls";
        ASSERT_FALSE(back.isNull());
        // The corner outside the rounded frame is the card's own fill.
        const QColor surface = back.pixelColor(back.width() / 2, back.height() - 4);
        // The clip's top left corner is at 20, 20, so this pixel is just inside its square bounds.
        // With rounded corners it lies outside the curve and shows the background, while square
        // corners would show the clip there.
        EXPECT_EQ(back.pixelColor(21, 21), surface);
        // The paused clip's picture is drawn in the frame (above its
        // controls), where the poster and play button no longer are: not
        // the frame's flat fill.
        EXPECT_TRUE(pictureHasFrame);
        EXPECT_TRUE(kitImageLooksDrawn(back.copy(QRect(40, 40, 440, 170)), 16)) << "the clip's picture is drawn";
        keep(back, QStringLiteral("errand-clip-paused"), dark);
    }
}

TEST_F(ShowMePageTest, TheCardFollowsTheFeedAndGivesWayToTheExamplesWhenHidden)
{
    // Post a becomes the card of the day, while b and c make up the two earlier errands.
    const auto feed = storeWith({"a", "b", "c"});
    QStringList filled;
    ErrandGuideView guide(feed.get(), [&](const QString &ask) { filled << ask; }, pages());
    EXPECT_EQ(guide.todayCard(), nullptr) << "only the show-me page holds the card";
    guide.next();
    ASSERT_EQ(guide.pageId(), QStringLiteral("show-me"));
    ASSERT_NE(guide.todayCard(), nullptr);
    EXPECT_EQ(guide.todayCard()->postId(), QStringLiteral("a"));
    EXPECT_EQ(guide.todayCard()->heading(), QStringLiteral("Errand of the day"));
    // On the show-me page the card and the examples take turns: the examples stay away while there
    // is a card and come in once it is hidden.
    EXPECT_FALSE(guide.showsExamples());
    EXPECT_TRUE(guide.showsEarlier());
    EXPECT_EQ(guide.earlier()->posts().size(), 2);

    guide.todayCard()->tryIt();
    EXPECT_EQ(filled, QStringList{postNamed("a").ask});

    // The spy is made after the move to this page, so what it counts comes from hiding the card.
    // At least one signal is asked for, since the page may announce more than one change.
    QSignalSpy changed(&guide, &ErrandGuideView::showMeChanged);
    guide.todayCard()->hide();
    EXPECT_EQ(guide.todayCard(), nullptr);
    EXPECT_TRUE(guide.showsExamples());
    // Hiding concerns today's errand alone, so the earlier ones stay listed. They go when the
    // guide moves on to try-one.
    EXPECT_TRUE(guide.showsEarlier());
    EXPECT_GE(changed.count(), 1);

    guide.next();
    EXPECT_FALSE(guide.showsEarlier());
    EXPECT_EQ(guide.todayCard(), nullptr);
}

TEST_F(ShowMePageTest, WithoutEarlierPostsTheListIsGoneAndWithoutPostsTheExamplesShow)
{
    // With no posts there is no card, so the examples show. With one post it becomes the card and
    // leaves nothing for the earlier list. Both passes write the same feed file, the second
    // replacing the first.
    for (const QStringList &ids : {QStringList{}, QStringList{"only"}}) {
        SCOPED_TRACE(ids.join(',').toStdString());
        const auto feed = storeWith(ids);
        ErrandGuideView guide(feed.get(), ignore(), pages());
        guide.next();
        EXPECT_FALSE(guide.showsEarlier());
        EXPECT_EQ(guide.showsExamples(), ids.isEmpty());
        EXPECT_EQ(guide.todayCard() != nullptr, !ids.isEmpty());
    }
}

// The cards as a person sees them: the errand of the day with its poster and
// play button, a phone-only errand with its note and no "Try it", and the
// show-me page with the earlier errands opened.
TEST_F(ShowMePageTest, CardsAndThePageDrawnLightAndDark)
{
    // The window's height follows the card's own height plus a margin of 20 above and below, so a
    // card that grows with a note or a poster isn't cut off.
    const QUrl cardUrl = scene(QStringLiteral("Card.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property QtObject model
    width: 520
    height: card.implicitHeight + 40
    color: KitPalette.kitWindowBackground
    ErrandOfTheDayCard { id: card; x: 20; y: 20; width: root.width - 40; card: root.model as ErrandOfTheDayCardModel }
})");
    PosterLoads loads;
    ErrandPost today = postNamed(QStringLiteral("today"));
    today.poster = QUrl(QStringLiteral("https://oru.invalid/p.png"));
    today.clip = QUrl(QStringLiteral("https://oru.invalid/c.avi"));
    ErrandPost phone = postNamed(QStringLiteral("phone"));
    phone.title = QStringLiteral("Make an album of last weekend\u2019s photos");
    phone.platforms = QStringList{"iphone"};
    // The numbers are how many visible items of each kind the drawn card must have. The phone post
    // has neither poster nor clip, so no play button is due, and its platform list swaps "Try it"
    // for the note.
    const struct
    {
        const char *name;
        ErrandPost post;
        bool hide;
        int tryIt;
        int notes;
        int plays;
    } cases[] = {
        {"errand-of-the-day", today, true, 1, 0, 1},
        {"errand-phone-only", phone, false, 0, 1, 0},
    };
    for (const auto &c : cases) {
        // An empty action means no menu. An action that does nothing is enough to bring the menu
        // up, since nothing here presses it.
        ErrandOfTheDayCard::Hide hide;
        if (c.hide)
            hide = [] {};
        ErrandOfTheDayCard card(c.post, ignore(), hide, QStringLiteral("Errand of the day"), nullptr, loads.loader());
        // The poster is in before the picture is taken.
        card.clip()->appeared();
        // The phone post has no poster, so waiting for one would run out of time and fail the
        // test.
        if (c.post.poster) {
            ASSERT_TRUE(OruTest::spinUntil([&] { return card.clip()->hasPoster(); })) << c.name;
        }
        // The same card is drawn in both appearances, so its poster is loaded once and the second
        // picture also shows the card following the change of colours.
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            appearance.setDark(dark);
            int tryIt = 0, notes = 0, plays = 0, menus = 0;
            const KitSnapshotResult shot = kitRenderQml(
                cardUrl, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&card)}}, QSize(520, 400),
                [&](QQuickItem &root) {
                    tryIt = visibleItemsNamed(&root, QStringLiteral("errandCardTryIt"));
                    notes = visibleItemsNamed(&root, QStringLiteral("errandCardNote"));
                    plays = visibleItemsNamed(&root, QStringLiteral("errandClipPlay"));
                    menus = visibleItemsNamed(&root, QStringLiteral("errandCardMore"));
                });
            // Checked before the counts, because a scene that failed to load would leave them at
            // zero and hide the real error.
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            EXPECT_EQ(tryIt, c.tryIt);
            EXPECT_EQ(notes, c.notes);
            EXPECT_EQ(plays, c.plays);
            EXPECT_EQ(menus, c.hide ? 1 : 0);
            keep(shot.image, QString::fromLatin1(c.name), dark);
        }
    }

    const QUrl pageUrl = scene(QStringLiteral("Guide.qml"), R"(
import QtQuick
import Oru.Interface.Errand
ErrandGuide {
    required property QtObject model
    width: 640
    height: 900
    guide: model as ErrandGuideView
})");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const auto feed = storeWith({"a", "b", "c"});
        // Store and guide are made anew for each appearance, so the guide starts at its first page
        // and the earlier list starts closed. The two calls that follow then have the same effect
        // both times.
        ErrandGuideView guide(feed.get(), ignore(), pages(), nullptr, loads.loader());
        guide.next();
        // The earlier list starts closed, and its rows must be open to be counted in the picture.
        guide.earlier()->toggle();
        int cards = 0, rows = 0;
        QStringList texts;
        const KitSnapshotResult shot = kitRenderQml(
            pageUrl, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&guide)}}, QSize(640, 900),
            [&](QQuickItem &root) {
                cards = visibleItemsNamed(&root, QStringLiteral("errandCardTitle"));
                rows = visibleItemsNamed(&root, QStringLiteral("earlierErrandsRow"));
                texts = kitVisibleTexts(root);
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        // Of the three posts, a is drawn as the one card and b and c as the two rows.
        EXPECT_EQ(cards, 1);
        EXPECT_EQ(rows, 2);
        EXPECT_TRUE(texts.contains(QStringLiteral("Earlier errands")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Errand of the day")));
        keep(shot.image, QStringLiteral("errand-guide-show-me"), dark);
    }
}

// Where the scene graph runs on the GPU, the clip's picture is the video item
// of a file of its own, loaded by its address when the clip first plays; the
// kit's player plays into it.
TEST(ErrandClipVideo, TheGpusPictureLoadsByItsAddressAndTheClipPlaysIntoIt)
{
    // Declared first so that it is destroyed last: the movie file has to stay in place until the
    // clip playing it is gone.
    QTemporaryDir media;
    const QString movie = writeSampleClip(media);
    ASSERT_FALSE(movie.isEmpty());
    PosterLoads loads;
    ErrandPost post = postNamed(QStringLiteral("gpu"));
    post.clip = QUrl::fromLocalFile(movie);
    ErrandClip clip(post, loads.loader());

    // The engine has to outlive the component and the object made from it. Declared before both,
    // it is destroyed after them.
    QQmlEngine engine;
    QQmlComponent maker(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Oru/Interface/Errand/ErrandClipVideo.qml")));
    std::unique_ptr<QObject> made(maker.create());
    // If the file can't be loaded or built, create() returns null, and the component's error text
    // then says why.
    ASSERT_TRUE(made) << maker.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->objectName(), QStringLiteral("errandClipVideo"));
    EXPECT_EQ(item->property("fillMode").toInt(), 2) << "cropped to the frame, as the painted picture";

    // play() before any picture is attached is remembered, not lost: nothing runs yet, and
    // attachVideo() then starts playback without a second play().
    clip.play();
    EXPECT_FALSE(clip.running()) << "nothing plays before there is a picture to draw into";
    clip.attachVideo(item);
    EXPECT_TRUE(OruTest::spinUntil([&] { return clip.running() && clip.position() > 0; }))
        << "the clip plays into the video item";
}

} // namespace ErrandOfTheDayTests
