// The saved-memory card over a real notes folder: the person deletes a note
// an answer asked to delete, sees it gone with Undo, and brings it back.
#include "oru/Interface/Memory/MemorySavedCardModel.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "tests/Memory/ConfirmFixture.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace MemoryCardFlowTests {

namespace {

using namespace confirmfixture;

// The live check, counted while it runs.
QCoro::Task<std::optional<MemoryCardCheck::Result>> counted(
    std::function<QCoro::Task<std::optional<MemoryCardCheck::Result>>(std::shared_ptr<Message>)> check,
    std::shared_ptr<Message> answer, std::shared_ptr<int> running)
{
    ++*running;
    auto result = co_await check(std::move(answer));
    --*running;
    co_return result;
}

class MemoryCardFlow : public ConfirmFixture
{
protected:
    void SetUp() override
    {
        ConfirmFixture::SetUp();
        auto actions = MemoryCardActions::live(store, &defaults);
        actions->check = [check = actions->check, running = running](std::shared_ptr<Message> answer) {
            return counted(check, std::move(answer), running);
        };
        MemoryCardActions::install(actions);
    }
    void TearDown() override
    {
        // A check outlives the card that started it; it must end before the
        // folder and settings it reads go away.
        runUntil([this] { return *running == 0; });
        MemoryCardActions::install(nullptr);
    }

    // Lets the interface thread run until `done` holds; the store's work
    // hands its results back through the event loop.
    template <typename Done>
    static void runUntil(Done done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    std::shared_ptr<int> running = std::make_shared<int>(0);

    static QString trailing(const MemorySavedCardModel &card)
    {
        return card.rows().value(0).toMap().value(QStringLiteral("trailing")).toString();
    }
};

TEST_F(MemoryCardFlow, DeleteThenUndoPutsTheNoteBack)
{
    const QString text = QStringLiteral("Grandma's soup\nCarrots, leeks");
    put(appRoot(), QStringLiteral("Old recipes"), text);
    const auto answer = this->answer({write(QStringLiteral("Old recipes"), A::deletePending, std::nullopt,
                                            MemoryFiles::contentHash(text))},
                                     generation());
    MemorySavedCardModel card;
    card.setMessage(answer);
    ASSERT_EQ(card.kind(), QStringLiteral("settled"));
    ASSERT_EQ(card.rows().size(), 1);
    EXPECT_EQ(card.rows()[0].toMap().value(QStringLiteral("kind")).toString(), QStringLiteral("deletePending"));

    card.confirmDelete(QStringLiteral("Old recipes"));
    runUntil([&] { return !card.busy(); });
    EXPECT_FALSE(read(notePath(appRoot(), QStringLiteral("Old recipes"))));
    EXPECT_EQ(only(*answer).action, A::deleted);
    EXPECT_TRUE(card.warnings().isEmpty()) << card.warnings().join(u'\n').toStdString();
    runUntil([&] { return trailing(card) == QLatin1String("undo"); });

    card.restore(QStringLiteral("Old recipes"));
    runUntil([&] { return !card.busy(); });
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Old recipes"))), std::optional<QString>(text));
    EXPECT_EQ(only(*answer).action, A::kept);
    EXPECT_EQ(card.kind(), QStringLiteral("none"));
}

TEST_F(MemoryCardFlow, KeepLeavesTheNoteAndClosesTheCard)
{
    const QString text = QStringLiteral("Leg day on Mondays");
    put(appRoot(), QStringLiteral("Gym plan"), text);
    const auto answer = this->answer(
        {write(QStringLiteral("Gym plan"), A::deletePending, std::nullopt, MemoryFiles::contentHash(text))},
        generation());
    MemorySavedCardModel card;
    card.setMessage(answer);
    card.keep(QStringLiteral("Gym plan"));
    runUntil([&] { return !card.busy(); });
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Gym plan"))), std::optional<QString>(text));
    EXPECT_EQ(only(*answer).action, A::kept);
    EXPECT_EQ(card.kind(), QStringLiteral("none"));
    EXPECT_FALSE(answer->modelContext()->hasChanges());
}

} // namespace

}  // namespace MemoryCardFlowTests
