/*
 * Checks the Screen row and the sheet behind it against a host made of lambdas and an in-memory
 * defaults store. Every trust query reads the fixture's `trusted` flag at that moment, so a test
 * changes the desktop's answer by assigning the flag. The row or sheet shows the new answer only
 * once something makes it ask again, such as the app becoming active or the sheet closing. The
 * later tests swap in an empty host, a host that holds its answer back, and the live host over a
 * fake system.
 */
#include "oru/Screen/ScreenSettings.h"

#include "Screen/LiveScreenFakes.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace ScreenSettingsTests {

namespace {

class ScreenSettingsTests : public ::testing::Test
{
protected:
    // The lambdas capture the fixture, so a host must not outlive its test. `readTrust` calls
    // `done` before it returns, which lets tests check a status straight after construction
    // without turning the event loop.
    ScreenSettingsHost host(bool possible = true)
    {
        ScreenSettingsHost made;
        made.possible = possible;
        made.readTrust = [this](std::function<void(bool)> done) {
            ++trustReads;
            done(trusted);
        };
        made.openAccessibilitySettings = [this] {
            ++opened;
            return true;
        };
        made.askNotificationPermission = [this] { ++notificationAsks; };
        return made;
    }
    void setEnabled(bool on) { store.set(QString::fromLatin1(ScreenSettings::kEnabledKey), DefaultsValue(on)); }
    // Emits the application's own signal by hand, so no real window has to gain focus. A failed
    // ASSERT_NE returns only from this helper; the calling test goes on.
    static void becomeActive()
    {
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        ASSERT_NE(app, nullptr);
        emit app->applicationStateChanged(Qt::ApplicationActive);
    }

    MemoryUserDefaults store;
    bool trusted = false;
    int trustReads = 0;
    int opened = 0;
    int notificationAsks = 0;
};

TEST_F(ScreenSettingsTests, RowIsOnOnlyWhenPossibleSwitchedOnAndTrusted)
{
    struct Case
    {
        bool possible;
        bool enabled;
        bool trusted;
        const char *status;
    };
    // Rows two to four each clear exactly one of the three conditions, so a row model that ignored
    // one of them would show "On" there and fail.
    const Case cases[] = {
        {true, true, true, "On"},   {true, true, false, "Off"},  {true, false, true, "Off"},
        {false, true, true, "Off"}, {false, false, false, "Off"},
    };
    for (const Case &c : cases) {
        trusted = c.trusted;
        setEnabled(c.enabled);
        ScreenSettingsRowModel row(host(c.possible), &store);
        EXPECT_EQ(row.status(), QString::fromLatin1(c.status))
            << c.possible << c.enabled << c.trusted;
        EXPECT_EQ(row.label(), QStringLiteral("Screen"));
        EXPECT_EQ(row.openTitle(), QStringLiteral("Open…"));
        EXPECT_EQ(row.openAccessibleName(), QStringLiteral("Open Screen settings"));
    }
}

TEST_F(ScreenSettingsTests, RowCatchesUpWhenTheAppBecomesActiveOrTheSheetCloses)
{
    setEnabled(true);
    ScreenSettingsRowModel row(host(), &store);
    QSignalSpy status(&row, &ScreenSettingsRowModel::statusChanged);
    EXPECT_EQ(row.status(), QStringLiteral("Off"));

    trusted = true; // the person allowed it in the desktop's settings
    becomeActive();
    EXPECT_EQ(row.status(), QStringLiteral("On"));
    EXPECT_EQ(status.count(), 1);

    row.open();
    ASSERT_NE(row.sheet(), nullptr);
    trusted = false;
    // Compared with a count taken just before, because what matters is that closing the sheet asks
    // again, not how often earlier steps asked.
    const int readsBefore = trustReads;
    row.done();
    EXPECT_EQ(row.sheet(), nullptr);
    EXPECT_GT(trustReads, readsBefore);
    EXPECT_EQ(row.status(), QStringLiteral("Off"));

    // An unchanged answer is not announced.
    const int announced = status.count();
    row.appeared();
    EXPECT_EQ(status.count(), announced);
    // Trust is already gone, so the status reads "Off" before and after this write. The change of
    // the switch is still announced once, and it reaches the row from the store alone, without
    // `appeared()` or an activation.
    setEnabled(false);
    EXPECT_EQ(status.count(), announced + 1);
}

TEST_F(ScreenSettingsTests, SheetShowsTheWayToAccessibilityUntilAllowed)
{
    setEnabled(true);
    ScreenSettings sheet(host(), &store);
    EXPECT_FALSE(sheet.trusted());
    EXPECT_EQ(sheet.trustText(), QStringLiteral("O.ru is not allowed in Accessibility yet."));
    EXPECT_EQ(sheet.trustSymbol(), QStringLiteral("exclamationmark.circle"));
    EXPECT_TRUE(sheet.showsOpenButton());
    sheet.openAccessibilitySettings();
    EXPECT_EQ(opened, 1);

    QSignalSpy changed(&sheet, &ScreenSettings::trustedChanged);
    trusted = true;
    becomeActive();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(sheet.trustText(), QStringLiteral("O.ru is allowed in Accessibility."));
    EXPECT_EQ(sheet.trustSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(sheet.showsOpenButton());
    EXPECT_EQ(sheet.explanation().size(), 5);
}

TEST_F(ScreenSettingsTests, TurningTheSwitchOnAsksForNotificationsEachTime)
{
    ScreenSettings sheet(host(), &store);
    // Three flips give three `enabledChanged` signals, but only the two that go to on ask for
    // notification permission.
    QSignalSpy changed(&sheet, &ScreenSettings::enabledChanged);
    EXPECT_FALSE(sheet.enabled());
    sheet.setEnabled(true);
    sheet.setEnabled(false);
    sheet.setEnabled(true);
    EXPECT_TRUE(sheet.enabled());
    // The key is spelled out instead of taken from `kEnabledKey`, so keeping the switch under
    // another name fails here.
    EXPECT_EQ(store.boolValue(QStringLiteral("oru-screen-enabled")), true);
    EXPECT_EQ(notificationAsks, 2);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ScreenSettingsTests, WhereScreenControlCannotWorkNothingTurnsItOn)
{
    // Trust is granted so that `possible` being false is the only thing left to hold the switch
    // off.
    trusted = true;
    ScreenSettings sheet(host(false), &store);
    EXPECT_FALSE(sheet.possible());
    EXPECT_FALSE(sheet.showsOpenButton());
    EXPECT_EQ(sheet.notAvailableText(), QStringLiteral("Screen control is not available on this computer."));
    sheet.setEnabled(true);
    EXPECT_FALSE(sheet.enabled());
    EXPECT_EQ(notificationAsks, 0);
}

TEST_F(ScreenSettingsTests, NothingInstalledMeansNotAllowedAndNotAvailable)
{
    setEnabled(true);
    ScreenSettingsRowModel row(ScreenSettingsHost{}, &store);
    EXPECT_EQ(row.status(), QStringLiteral("Off"));
    ScreenSettings sheet(ScreenSettingsHost{}, &store);
    EXPECT_FALSE(sheet.trusted());
    EXPECT_FALSE(sheet.possible());
    sheet.openAccessibilitySettings(); // logged, nothing else
}

TEST_F(ScreenSettingsTests, AnswerAfterTheRowIsGoneIsDropped)
{
    // Keeps the row's callback so it can be called after the row's block has ended. The assert on
    // `pending` proves that the constructor asked; after that the test passes if the late answer
    // touches nothing of the destroyed row.
    std::function<void(bool)> pending;
    ScreenSettingsHost later = host();
    later.readTrust = [&pending](std::function<void(bool)> done) { pending = std::move(done); };
    {
        ScreenSettingsRowModel row(later, &store);
    }
    ASSERT_TRUE(pending);
    pending(true);
}

TEST_F(ScreenSettingsTests, LiveTrustIsTheScreenSystemsAnsweredOnTheInterfaceThread)
{
    for (const bool systemTrusts : {true, false}) {
        auto system = std::make_shared<LiveFakeSystem>();
        system->isTrusted = systemTrusts;
        const ScreenSettingsHost live = ScreenSettingsHost::live(system);
        std::optional<bool> answer;
        QThread *answeredOn = nullptr;
        live.readTrust([&](bool trusts) {
            answer = trusts;
            answeredOn = QThread::currentThread();
        });
        // The answer may arrive through the event loop, which this wait turns. The lambda writes
        // to locals by reference, so the loop body must not end before the answer has come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, systemTrusts);
        EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
    }
    std::optional<bool> none;
    // Without a system the answer comes before `readTrust` returns, so nothing waits here. An
    // empty optional does not equal false, so the check also proves that an answer was given.
    ScreenSettingsHost::live(nullptr).readTrust([&](bool trusts) { none = trusts; });
    EXPECT_EQ(none, false);
}

} // namespace

}  // namespace ScreenSettingsTests
