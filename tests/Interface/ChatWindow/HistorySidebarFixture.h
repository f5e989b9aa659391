#pragma once
// The history sidebar tests' set-up: the history fixture's in-memory store
// and recording index, settings in memory under a temporary home, a fake
// errand registry, and a sidebar on a fixed clock in UTC.
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/UserDefaults.h"
#include "support/TempHome.h"
#include "tests/History/HistoryFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <memory>

namespace HistorySidebarTest {

using namespace HistoryTest;

class SidebarFixture : public HistoryTest::Fixture
{
protected:
    void SetUp() override
    {
        HistoryTest::Fixture::SetUp();
        UserDefaults::install(&defaults);
        errands = std::make_shared<FakeErrands>();
        ChatViewModel::pendingFocus() = std::nullopt;
    }
    void TearDown() override
    {
        sidebar.reset();
        ChatViewModel::pendingFocus() = std::nullopt;
        UserDefaults::install(nullptr);
        HistoryTest::Fixture::TearDown();
    }

    HistorySidebarModel &makeSidebar(const QList<std::shared_ptr<Conversation>> &conversations)
    {
        sidebar = std::make_unique<HistorySidebarModel>(&context());
        sidebar->setErrands(errands);
        sidebar->setClock([] { return kNow; }, utcCalendar());
        sidebar->setConversations(conversations);
        return *sidebar;
    }

    // The search through the stored messages answers on its own thread; this
    // waits until its answer is in the list (or fails the test after 10 s).
    static void waitForSearch(const HistorySidebarModel &sidebar)
    {
        QDeadlineTimer deadline(10000);
        while (sidebar.searching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(sidebar.searching()) << "the message search never answered";
    }

    // A running web errand and one waiting on a question about a calendar
    // booking: the rows with the running arc and the waiting badge.
    static QList<OruTask> runningAndWaitingErrands()
    {
        auto running = errand(QStringLiteral("Find a plumber"), TaskStatus::running, kNow.addSecs(-600));
        running.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("web_search"))};
        auto waiting = errand(QStringLiteral("Book the dentist"), TaskStatus::waiting, kNow.addSecs(-7200));
        waiting.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("calendar_create")),
                         step(TaskStep::Kind::question, QStringLiteral("Tuesday or Thursday?"))};
        return {running, waiting};
    }

    TempHome home;
    MemoryUserDefaults defaults;
    std::shared_ptr<FakeErrands> errands;
    std::unique_ptr<HistorySidebarModel> sidebar;
};

} // namespace HistorySidebarTest
