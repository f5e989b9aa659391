// One errand step with the five screen tools against our Qt Quick test
// window, over a real accessibility bus on a private X server and session
// bus: read the window, press a button, wait for what the press starts to
// finish, type into a field and scroll a list. Skipped, saying why, where
// that desktop cannot be started.
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/ScreenKeyboard.h"
#include "oru/Screen/AccessibleFake.h"
#include "oru/Screen/Tools/ScreenTools.h"

#include "Screen/LiveDesktopSuite.h"
#include "Screen/ScreenTapFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ScreenToolsLiveTests {

namespace {

class ScreenToolsLive : public OruScreenTest::LiveDesktopSuite
{
protected:
    static constexpr const char *kErrand = "6F1C2A4E-0B7D-4C1E-9A53-2D7E8F9A0B1C";

    void SetUp() override
    {
        LiveDesktopSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const qint32 pid = qint32(s_pid);
        const ScreenApp app = testApp();
        system->apps.insert(pid, app);
        system->list.windows = {ScreenWindowEntry{pid, 0, true}};
        system->list.apps.insert(pid, ScreenAppEntry{app.bundle, true});

        ScreenAccess::Parts parts;
        parts.system = system;
        const std::shared_ptr<AtspiBus> bus = s_desktop->bus();
        parts.appElement = [bus](qint32 of) { return AccessibleLive::application(bus, of); };
        parts.errands = &errands;
        parts.level = [](const QString &) { return std::optional<TaskPermissionLevel>(TaskPermissionLevel::ask); };
        parts.lock = &lock;
        access = std::make_shared<ScreenAccess>(std::move(parts));

        live.progress = [](const QString &) {};
        live.permitted = [] {};
        live.starting = []() -> QCoro::Task<void> { co_return; };
        live.answer = [this](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
            cards << card;
            co_return TaskApprovalAnswer::allow;
        };
        for (const ScreenToolRef &tool : screenToolSet())
            tools.insert(tool->name(), tool);
    }

    // Runs one call the way the errand does; the content, or the refusal.
    QString call(const QString &tool, const QString &json)
    {
        TaskArguments arguments = TaskArguments::parse(json);
        arguments.callKey = QString::fromLatin1(kErrand) + QStringLiteral("/turn-1");
        try {
            return OruTest::run(access->runCall(tools.value(tool), arguments, live, {}), 30000).content;
        } catch (const TaskToolRefusal &refusal) {
            return refusal.content();
        }
    }
    // Where the list's vertical bar stands, as the app publishes it.
    double barPosition()
    {
        const AccessibleElementRef app = AccessibleLive::application(s_desktop->bus(), qint32(s_pid));
        std::vector<AccessibleElementRef> pending{app};
        for (int looked = 0; looked < 200 && !pending.empty(); ++looked) {
            const AccessibleElementRef element = pending.back();
            pending.pop_back();
            const AccessibleValues values = element->values({QStringLiteral("role"), QStringLiteral("name")});
            const QString *title = values.string(QStringLiteral("name"));
            if (title && *title == QLatin1String("Fruit")) {
                const AccessibleElementRef bar = element->element(QStringLiteral("vertical scroll bar"));
                const AccessibleValues barValue = bar ? bar->values({QStringLiteral("value")}) : AccessibleValues{};
                const AccessibleValue *value = barValue.value(QStringLiteral("value"));
                return value && value->number() ? *value->number() : -1;
            }
            for (const char *list : {"windows", "children"})
                if (const auto children = element->elements(QString::fromLatin1(list), 100))
                    pending.insert(pending.end(), children->begin(), children->end());
        }
        return -1;
    }

    // A read the model has been sent.
    QString read()
    {
        const QString document = call(QStringLiteral("screen_read"), QStringLiteral("{}"));
        errands.noteSeen(QString::fromLatin1(kErrand), {document}, {});
        return document;
    }

    std::shared_ptr<LiveFakeSystem> system = std::make_shared<LiveFakeSystem>();
    TaskScreenErrands errands;
    ScreenLock lock;
    std::shared_ptr<ScreenAccess> access;
    TaskToolLive live;
    QList<TaskApproval> cards;
    QHash<QString, ScreenToolRef> tools;
};

} // namespace

TEST_F(ScreenToolsLive, AnErrandStepReadsTapsWaitsTypesAndScrolls)
{
    using ScreenToolsTest::idOf;
    // Read: the window as the model sees it.
    QString document = read();
    ASSERT_TRUE(document.startsWith(QStringLiteral("{\"front\":"))) << document.toStdString();
    EXPECT_FALSE(document.contains(QStringLiteral("hunter2")));
    const QString press = idOf(document, QStringLiteral("Press me"));
    ASSERT_FALSE(press.isEmpty()) << document.toStdString();

    // Tap: the app counts the press a moment later.
    EXPECT_EQ(call(QStringLiteral("screen_tap"), QStringLiteral(R"({"node":"%1"})").arg(press)),
              QStringLiteral("{\"done\":true,\"note\":\"Use screen_read to see the screen now.\"}"));
    EXPECT_EQ(cards.last().detail, QStringLiteral("“Press me” in Screen test"));

    // Wait: until the label shows the press.
    const QString waited = call(QStringLiteral("screen_wait"), QStringLiteral(R"({"text":"pressed 1","timeout_s":10})"));
    EXPECT_TRUE(waited.startsWith(QStringLiteral("{\"found\":true,\"screen\":"))) << waited.toStdString();
    EXPECT_TRUE(waited.contains(QStringLiteral("\"text\":\"Pressed 1\"")));

    // Type: the name field is replaced, then added to, and read back.
    document = read();
    const QString name = idOf(document, QStringLiteral("Ada"));
    ASSERT_FALSE(name.isEmpty()) << document.toStdString();
    EXPECT_EQ(call(QStringLiteral("screen_type"), QStringLiteral(R"({"node":"%1","text":"Grace"})").arg(name)),
              QStringLiteral("{\"done\":true,\"text\":\"Grace\",\"note\":\"Use screen_read to see the screen now.\"}"));
    document = read();
    const QString grace = idOf(document, QStringLiteral("Grace"));
    ASSERT_FALSE(grace.isEmpty()) << document.toStdString();
    EXPECT_EQ(call(QStringLiteral("screen_type"),
                   QStringLiteral(R"({"node":"%1","text":" Hopper","append":true})").arg(grace)),
              QStringLiteral("{\"done\":true,\"text\":\"Grace Hopper\",\"note\":\"Use screen_read to see the screen "
                             "now.\"}"));
    // An append that cannot be read touches nothing.
    document = read();
    const QString hopper = idOf(document, QStringLiteral("Grace Hopper"));
    EXPECT_EQ(call(QStringLiteral("screen_type"), QStringLiteral(R"({"node":"%1","text":"x","append":"yes"})").arg(hopper)),
              ScreenAccess::refusal(QStringLiteral("append must be true or false")).content());
    // The password field is never written.
    EXPECT_EQ(call(QStringLiteral("screen_type"),
                   QStringLiteral(R"({"node":"%1","text":"x"})").arg(ScreenToolsTest::passwordId(document))),
              ScreenAccess::refusal(
                  QStringLiteral("This is a password field. Ask the person to type the password."))
                  .content());

    // Scroll: a row of the list moves the list's bar by a page, and a
    // second scroll goes on from where the bar stands now.
    const QString row = idOf(document, QStringLiteral("Fruit 2"));
    ASSERT_FALSE(row.isEmpty()) << document.toStdString();
    const QString moved = QStringLiteral("{\"moved\":true,\"note\":\"Use screen_read to see the screen now.\"}");
    EXPECT_EQ(call(QStringLiteral("screen_scroll"), QStringLiteral(R"({"direction":"down","node":"%1"})").arg(row)), moved);
    const double first = barPosition();
    EXPECT_GT(first, 0.0);
    EXPECT_LE(first, 1.0);
    document = read();
    EXPECT_EQ(call(QStringLiteral("screen_scroll"),
                   QStringLiteral(R"({"direction":"down","node":"%1"})").arg(idOf(document, QStringLiteral("Fruit 2")))),
              moved);
    EXPECT_GT(barPosition(), first);
    // Without a node the tool finds the list itself and moves it back up.
    EXPECT_EQ(call(QStringLiteral("screen_scroll"), QStringLiteral(R"({"direction":"up"})")), moved);
    EXPECT_LT(barPosition(), 1.0);
}

TEST_F(ScreenToolsLive, AFieldCanBeTypedIntoByKeyPressesOnlyWhileItHasTheFocus)
{
    const QString document = read();
    const ScreenRead kept = std::any_cast<ScreenRead>(*errands.keptRead(QString::fromLatin1(kErrand)));
    const QString id = ScreenToolsTest::idOf(document, QStringLiteral("one two"));
    ASSERT_FALSE(id.isEmpty()) << document.toStdString();
    const std::optional<ScreenItem> quote = kept.item(id);
    ASSERT_TRUE(quote.has_value());
    ScreenStop stop;

    // Keys are sent to the display's focused window, so the field takes the
    // focus first and the text replaces what it held.
    EXPECT_EQ(ScreenKeyboard::type(*quote->node.element, QStringLiteral("Tschüß, €5!"), stop, s_desktop->display()),
              AccessibleActionResult::done);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const AccessibleValues values = quote->node.element->values({QStringLiteral("value")});
        const QString *value = values.string(QStringLiteral("value"));
        return value && *value == QStringLiteral("Tschüß, €5!");
    }, 5000)) << [&] {
        const AccessibleValues values = quote->node.element->values({QStringLiteral("value")});
        const QString *value = values.string(QStringLiteral("value"));
        return value ? value->toStdString() : std::string("<none>");
    }();

    // Not a field of the bus: nothing is pressed.
    AccessibleFake tree;
    EXPECT_EQ(ScreenKeyboard::type(*tree.element(tree.app()), QStringLiteral("x"), stop, s_desktop->display()),
              AccessibleActionResult::failed);
}

}  // namespace ScreenToolsLiveTests
