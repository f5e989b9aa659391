// The saved-memory card over a real notes folder: the person deletes a note
// an answer asked to delete, sees it gone with Undo, and brings it back.
#include "OruMac/Interface/Memory/MemorySavedCardModel.h"
#include "OruMac/Memory/Store/MemoryFiles.h"
#include "tests/Memory/ConfirmFixture.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace {

using namespace confirmfixture;

class MemoryCardFlow : public ConfirmFixture
{
protected:
    void SetUp() override
    {
        ConfirmFixture::SetUp();
        MemoryCardActions::install(MemoryCardActions::live(store, &defaults));
    }
    void TearDown() override { MemoryCardActions::install(nullptr); }

    // Lets the interface thread run until `done` holds; the store's work
    // hands its results back through the event loop.
    template <typename Done>
    static void runUntil(Done done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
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
