// The schedule editor and the schedules list: their models over real
// scheduled runs (an in-memory chat, a temporary file), and both views drawn
// offscreen in the light and dark appearance.
#include "oru/Interface/Schedules/ScheduleEditorModel.h"
#include "oru/Interface/Schedules/SchedulesListModel.h"
#include "oru/Interface/Schedules/SchedulesRegistration.h"

#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Schedules/ScheduleNotices.h"
#include "oru/Schedules/ScheduledRunsService.h"

#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Schedules/ScheduleFakes.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SchedulesViewsTests {

namespace {

using Outcome = Schedule::Run::Outcome;

// Drives the schedule editor and list models over a real ScheduledRunsService, whose store is a
// file in a temporary directory, while chat and notices are fakes. The fixture holds one `now`
// that the service reads through a lambda, so a test moves time by assigning it; lists that show
// ages are handed the same clock. Schedules go in through the service's save, and past runs are
// written straight into the store. The tests then read the models, the store, or the texts of the
// rendered QML. Zone and locale are fixed, so expected times don't depend on the machine.
const QTimeZone kZone("Europe/Oslo");
const QLocale kLocale(QLocale::English, QLocale::UnitedStates);

// The time as the locale writes it short (its own spaces included).
QString shortTime(int hour)
{
    // Made with the locale call rather than typed out, because newer locale data puts a narrow
    // no-break space before AM and PM; a literal with a plain space would match on some Qt
    // versions only.
    return kLocale.toString(QTime(hour, 0), QLocale::ShortFormat);
}

// Takes Oslo wall time and gives the instant in UTC. June is summer time there, two hours ahead,
// so oslo(6, 3, 12) is 10:00 UTC.
QDateTime oslo(int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), kZone).toUTC();
}

class ViewsTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared, so `dir` must stay above `store`, which
    // asks it for a path here.
    ViewsTest() : store(dir.filePath(QStringLiteral("schedules.json")))
    {
        ScheduledRunsService::Parts parts;
        // Captures the fixture, not the value: the clock is read at each call, so a later
        // assignment to `now` is seen by the service.
        parts.now = [this] { return now; };
        parts.zone = [] { return kZone; };
        parts.consent = [] { return true; };
        runs = std::make_unique<ScheduledRunsService>(store, &notices, parts);
        runs->attach(chat);
        registerSchedulesTypes();
        Appearance::install(&appearance);
    }
    ~ViewsTest() override
    {
        // Runs first, while the test appearance is still installed, so QML objects waiting for
        // deletion don't outlive it.
        kitRunDeferredDeletes();
        // The installed pointer is to a member that dies with the fixture, so it is cleared before
        // the next test.
        Appearance::install(nullptr);
    }

    // Label and ask stay empty, so this schedule can't be saved as it is: runNow answers "Write a
    // label." The hour is the type's own default, which the editor shows as 8.
    Schedule newSchedule() const
    {
        Schedule s;
        s.id = QUuid::createUuid();
        s.createdAt = now;
        return s;
    }
    // Saves through the service, as the editor does, and returns the store's copy rather than `s`,
    // so callers see what saving filled in, such as the arming time the switch test compares.
    Schedule stored(const QString &label, int hour, Schedule::Repeat repeat = Schedule::Repeat::daily,
                    QList<int> days = {})
    {
        Schedule s = newSchedule();
        s.label = label;
        s.ask = QStringLiteral("Ask of ") + label;
        s.hour = hour;
        s.repeat = repeat;
        s.days = std::move(days);
        // An empty optional means it was saved; a refusal comes back as a value. remove() answers
        // the same way.
        EXPECT_EQ(runs->save(s), std::nullopt);
        return *store.schedule(s.id);
    }

    QTemporaryDir dir;
    ScheduleStore store;
    ScheduleFakeNotices notices;
    // Shared with the service, so a test can look here at the conversations that a run has
    // started.
    std::shared_ptr<ScheduleTest::FakeConversations> chat = std::make_shared<ScheduleTest::FakeConversations>();
    QDateTime now = oslo(6, 3, 12, 0);
    // Declared after the store, notices, chat and clock, so it is destroyed before them; it works
    // on them until its end.
    std::unique_ptr<ScheduledRunsService> runs;
    TestAppearance appearance;
};

} // namespace

// ---------------------------------------------------------------- the editor

TEST_F(ViewsTest, ANewScheduleOpensWithTheListsDefaults)
{
    SchedulesListModel list(runs.get(), kLocale);
    EXPECT_EQ(list.emptyText(), QStringLiteral("Oru runs an ask for you at a time you choose. Add a schedule to start."));
    // Only opens an editor on a fresh schedule. The last check of this test relies on that: the
    // store stays empty.
    list.add();
    ScheduleEditorModel *editor = list.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), QStringLiteral("New schedule"));
    EXPECT_TRUE(editor->isNew());
    EXPECT_EQ(editor->label(), QString());
    EXPECT_EQ(editor->labelPlaceholder(), QStringLiteral("Morning news"));
    EXPECT_EQ(editor->hour(), 8);
    EXPECT_EQ(editor->minute(), 0);
    EXPECT_EQ(editor->repeatNames().at(editor->repeatIndex()), QStringLiteral("Daily"));
    EXPECT_TRUE(editor->schedule().enabled);
    EXPECT_TRUE(store.schedules().isEmpty()); // nothing stored until it saves
}

TEST_F(ViewsTest, TheLabelKeepsSixtyCharactersAndTheDaysTheirOrder)
{
    ScheduleEditorModel editor(runs.get(), ScheduleEditing{newSchedule(), true}, kLocale);
    // 80 letters go in and 60 stay: a label that is too long is cut, not refused.
    editor.setLabel(QString(80, QLatin1Char('a')));
    EXPECT_EQ(editor.label().size(), 60);
    // One visible character made of three emoji and two joiners, which is 8 UTF-16 units. Sixty of
    // them are 480 units, so the limit must count visible characters; counting units would keep
    // only seven and a half families.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    editor.setLabel(family.repeated(61));
    EXPECT_EQ(editor.label(), family.repeated(60));

    // Index 3 is the repeat on chosen days, the one used here that shows the day switches.
    editor.setRepeatIndex(3);
    ASSERT_TRUE(editor.showsDays());
    const QVariantList days = editor.days();
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(days.first().toMap().value(QStringLiteral("name")), QStringLiteral("Monday"));
    EXPECT_EQ(days.last().toMap().value(QStringLiteral("name")), QStringLiteral("Sunday"));
    // setDay takes the position in the shown list, from 0 for Monday, while the schedule stores
    // day numbers from 1 for Monday. Position 2 is therefore stored as 3.
    editor.setDay(2, true); // Wednesday
    editor.setDay(0, true); // Monday
    // Days are kept in the order they were picked, not in week order. Switching Wednesday off and
    // on again moves it to the end, which turns {3, 1} into {1, 3}.
    EXPECT_EQ(editor.schedule().days, (QList<int>{3, 1}));
    editor.setDay(2, false);
    editor.setDay(2, true);
    EXPECT_EQ(editor.schedule().days, (QList<int>{1, 3}));
    // Another repeat hides the days but keeps them.
    editor.setRepeatIndex(1);
    EXPECT_FALSE(editor.showsDays());
    editor.setRepeatIndex(3);
    EXPECT_EQ(editor.schedule().days, (QList<int>{1, 3}));
    // Hour and minute are checked apart: 24 is outside 0 to 23, so the hour stays 8, while 30 is
    // still taken.
    editor.setTime(24, 30);
    EXPECT_EQ(editor.hour(), 8);
    EXPECT_EQ(editor.minute(), 30);
}

TEST_F(ViewsTest, SaveShowsTheSentenceAndStaysOpenOrStoresAndCloses)
{
    ScheduleEditorModel editor(runs.get(), ScheduleEditing{newSchedule(), true}, kLocale);
    int closes = 0;
    QObject::connect(&editor, &ScheduleEditorModel::closed, [&] { ++closes; });
    editor.setLabel(QStringLiteral("News"));
    editor.setAsk(QStringLiteral("What is new?"));
    // The repeat on chosen days with no day picked is the one thing wrong here, so the refusal
    // must be about the days.
    editor.setRepeatIndex(3);
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(editor.problem(), QStringLiteral("Choose at least one day."));
    EXPECT_EQ(closes, 0);
    // A day mends the schedule. The next save must also clear the old sentence, close exactly once
    // and store one schedule.
    editor.setDay(4, true);
    EXPECT_TRUE(editor.save());
    EXPECT_EQ(editor.problem(), QString());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(store.schedules().size(), 1);
}

TEST_F(ViewsTest, RunNowStoresAndStartsAndASentenceStopsIt)
{
    ScheduleEditorModel blank(runs.get(), ScheduleEditing{newSchedule(), true}, kLocale);
    // The checks come before any start: a refused run leaves its sentence in the editor and no
    // conversation in the chat.
    EXPECT_FALSE(blank.runNow());
    EXPECT_EQ(blank.problem(), QStringLiteral("Write a label."));
    EXPECT_TRUE(chat->order.isEmpty());

    Schedule fresh = newSchedule();
    // The spaces around the label are there to be trimmed; the conversation's title below is plain
    // "News".
    fresh.label = QStringLiteral("  News  ");
    fresh.ask = QStringLiteral("What is new?");
    fresh.repeat = Schedule::Repeat::once;
    ScheduleEditorModel editor(runs.get(), ScheduleEditing{fresh, true}, kLocale);
    // `fresh` was never saved, so finding it in the store afterwards shows that runNow stores the
    // schedule as well as starting it.
    EXPECT_TRUE(editor.runNow());
    ASSERT_EQ(chat->order.size(), 1);
    EXPECT_EQ(chat->conversations.value(chat->order.first()).title, QStringLiteral("News"));
    EXPECT_TRUE(store.schedule(fresh.id)->enabled); // run on demand leaves a one-time schedule on
}

TEST_F(ViewsTest, CancelStoresNothingAndDeleteAsksFirst)
{
    const Schedule s = stored(QStringLiteral("News"), 9);
    ScheduleEditorModel editor(runs.get(), ScheduleEditing{s, false}, kLocale);
    EXPECT_EQ(editor.title(), QStringLiteral("Edit schedule"));
    editor.setLabel(QStringLiteral("Changed"));
    // Edits stay in the editor's own copy until save, so the store still has the old label.
    editor.cancel();
    EXPECT_EQ(store.schedule(s.id)->label, QStringLiteral("News"));

    editor.askToDelete();
    EXPECT_TRUE(editor.confirmingDelete());
    // While washing is on, the service refuses changes, which gives a failed delete without
    // touching the file.
    runs->setWashing(true);
    EXPECT_FALSE(editor.confirmDelete());
    EXPECT_EQ(editor.problem(), TaskScheduleSeams::notSavedMessage());
    // A refused delete also takes the question down, so it is asked again before the second try.
    EXPECT_FALSE(editor.confirmingDelete());
    runs->setWashing(false);
    editor.askToDelete();
    EXPECT_TRUE(editor.confirmDelete());
    EXPECT_TRUE(store.schedules().isEmpty());
}

// ---------------------------------------------------------------- the list

TEST_F(ViewsTest, RowsShowWhenAndHowTheLastRunWent)
{
    const Schedule never = stored(QStringLiteral("Never ran"), 9);
    const Schedule days = stored(QStringLiteral("Fri and Mon"), 7, Schedule::Repeat::days, {5, 1});
    const Schedule once = stored(QStringLiteral("Once"), 18, Schedule::Repeat::once);
    // Written through the store, since no real run took place. The empty outcome is what the list
    // shows as "Running".
    ASSERT_TRUE(store.update(days.id, [&](Schedule &s) { s.lastRun = Schedule::Run{now.addSecs(-30), QUuid(), {}}; }));
    ASSERT_TRUE(store.update(once.id, [&](Schedule &s) {
        s.lastRun = Schedule::Run{now.addSecs(-300), QUuid(), Outcome::waiting};
    }));
    // Given the fixture's clock, so ages are exact: 30 seconds reads "Just now" and 300 seconds
    // reads "5 min ago".
    SchedulesListModel list(runs.get(), kLocale, [this] { return now; });
    ASSERT_EQ(list.rowCount(), 3);
    const auto text = [&](int row, int role) { return list.data(list.index(row), role).toString(); };
    EXPECT_EQ(text(0, SchedulesListModel::WhenRole), shortTime(9) + QStringLiteral(" \u00b7 Daily"));
    EXPECT_EQ(text(0, SchedulesListModel::LastRunRole), QString());
    // Stored as {5, 1} but shown as "Mon, Fri": the row puts days in week order, whatever order
    // they were picked in.
    EXPECT_EQ(text(1, SchedulesListModel::WhenRole), shortTime(7) + QStringLiteral(" \u00b7 Mon, Fri"));
    EXPECT_EQ(text(1, SchedulesListModel::LastRunRole), QStringLiteral("Just now \u00b7 Running"));
    EXPECT_EQ(text(2, SchedulesListModel::WhenRole), shortTime(18) + QStringLiteral(" \u00b7 Once"));
    EXPECT_EQ(text(2, SchedulesListModel::LastRunRole), QStringLiteral("5 min ago \u00b7 Needs you"));
    EXPECT_EQ(SchedulesListModel::statusWord(Outcome::done), QStringLiteral("Done"));
    EXPECT_EQ(SchedulesListModel::statusWord(Outcome::stopped), QStringLiteral("Stopped"));
    EXPECT_EQ(SchedulesListModel::statusWord(Outcome::missed), QStringLiteral("Missed"));
    EXPECT_EQ(never.label, text(0, SchedulesListModel::LabelRole));
}

TEST_F(ViewsTest, TwentySchedulesStopAddingUntilOneIsDeleted)
{
    SchedulesListModel list(runs.get(), kLocale);
    for (int i = 0; i < 20; ++i)
        stored(QStringLiteral("S%1").arg(i), 9);
    // The list was made while the store was empty, so this also shows that it follows later saves.
    // With 20 stored, add() opens no editor.
    EXPECT_FALSE(list.canAdd());
    list.add();
    EXPECT_FALSE(list.editor());
    ASSERT_EQ(runs->remove(store.schedules().first().id), std::nullopt);
    EXPECT_TRUE(list.canAdd());
}

TEST_F(ViewsTest, TheSwitchStoresOrComesBack)
{
    const Schedule s = stored(QStringLiteral("News"), 9);
    SchedulesListModel list(runs.get(), kLocale);
    // The clock moves before each switch, so an arming time left alone can be told from one set
    // anew.
    now = oslo(6, 4, 10, 0);
    EXPECT_TRUE(list.setEnabled(0, false));
    EXPECT_FALSE(store.schedule(s.id)->enabled);
    EXPECT_EQ(store.schedule(s.id)->armedAt, s.armedAt); // off leaves the arming
    now = oslo(6, 5, 10, 0);
    EXPECT_TRUE(list.setEnabled(0, true));
    // Switching on arms the schedule from that moment, here 5 June at 10:00, not from when it was
    // first saved.
    EXPECT_EQ(store.schedule(s.id)->armedAt, now);

    runs->setWashing(true);
    EXPECT_FALSE(list.setEnabled(0, false));
    EXPECT_TRUE(store.schedule(s.id)->enabled);
    // After a refusal the enabled value is the same as before, so it tells a view nothing new. The
    // refusal count is what changes.
    EXPECT_EQ(list.data(list.index(0), SchedulesListModel::RefusalsRole).toInt(), 1);
    EXPECT_TRUE(list.data(list.index(0), SchedulesListModel::EnabledRole).toBool());
}

// ---------------------------------------------------------------- drawn

TEST_F(ViewsTest, BothViewsAreDrawnInLightAndDark)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    // Loads each component by itself first, so a QML error is reported with its component's name
    // before anything is rendered.
    for (const QString &name : schedulesComponentNames()) {
        QQmlComponent component(&engine, schedulesComponentUrl(name));
        EXPECT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
    }

    SchedulesListModel emptyList(runs.get(), kLocale, [this] { return now; });
    const Schedule news = stored(QStringLiteral("Morning news"), 8);
    const Schedule week = stored(QStringLiteral("Weekly review"), 17, Schedule::Repeat::days, {5, 1});
    ASSERT_TRUE(store.update(news.id, [&](Schedule &s) { s.lastRun = Schedule::Run{now.addSecs(-7200), {}, Outcome::done}; }));
    ASSERT_TRUE(store.update(week.id, [&](Schedule &s) { s.setEnabled(false, now); }));
    SchedulesListModel list(runs.get(), kLocale, [this] { return now; });
    // Edits the copy taken when `week` was saved, before the update above switched the stored one
    // off.
    ScheduleEditorModel editor(runs.get(), ScheduleEditing{week, false}, kLocale);

    for (const bool dark : {false, true}) {
        // Set before rendering, on the same object the fixture installed as the appearance.
        appearance.setDark(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        QStringList texts;
        // Texts are collected inside the callback, while the rendered item tree exists; afterwards
        // only the image and errors remain.
        KitSnapshotResult shot = kitRenderQml(schedulesComponentUrl(QStringLiteral("SchedulesScreen")),
                                              {{QStringLiteral("schedules"), QVariant::fromValue<QObject *>(&list)}},
                                              QSize(460, 400), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_TRUE(texts.contains(QStringLiteral("Morning news")));
        // The run was put 7200 seconds before `now`, hence two hours.
        EXPECT_TRUE(texts.contains(QStringLiteral("2 hr ago \u00b7 Done")));
        EXPECT_TRUE(texts.contains(shortTime(17) + QStringLiteral(" \u00b7 Mon, Fri")));
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Schedules"), QStringLiteral("list") + suffix);

        shot = kitRenderQml(schedulesComponentUrl(QStringLiteral("SchedulesScreen")),
                            {{QStringLiteral("schedules"), QVariant::fromValue<QObject *>(&emptyList)}},
                            QSize(460, 300), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
        // The empty list was made before any schedule was stored: it follows the store.
        EXPECT_FALSE(texts.contains(emptyList.emptyText()));

        shot = kitRenderQml(schedulesComponentUrl(QStringLiteral("ScheduleEditor")),
                            {{QStringLiteral("editor"), QVariant::fromValue<QObject *>(&editor)}}, QSize(460, 800),
                            [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("Edit schedule")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Friday")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Delete schedule")));
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Schedules"), QStringLiteral("editor") + suffix);
    }

    // The same list that drew two rows above must go back to its empty text once both schedules
    // are removed.
    ASSERT_EQ(runs->remove(news.id), std::nullopt);
    ASSERT_EQ(runs->remove(week.id), std::nullopt);
    QStringList texts;
    const KitSnapshotResult empty = kitRenderQml(schedulesComponentUrl(QStringLiteral("SchedulesScreen")),
                                                 {{QStringLiteral("schedules"), QVariant::fromValue<QObject *>(&list)}},
                                                 QSize(460, 300), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
    EXPECT_TRUE(empty.ok()) << empty.errors.toStdString();
    EXPECT_TRUE(texts.contains(list.emptyText()));
    OruTest::saveRenderArtifact(empty.image, QStringLiteral("Schedules"), QStringLiteral("list-empty"));
}

} // namespace SchedulesViewsTests
