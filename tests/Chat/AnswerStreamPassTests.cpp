// Writing streamed deltas into an answer: the text grows delta by delta with
// one change signal each and is never seen shorter on the way, the cursor
// follows the index, deltas that cannot give a cursor are ignored, and what is
// saved every 20 deltas is the text as it stood then.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ChatSessionStreamPass.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace AnswerStreamPassTests {

namespace {

using Delta = OruAPI::StreamEvent::Delta;

struct DeltaCase
{
    const char *name;
    QString startText;      // the answer's text before the stream
    QList<Delta> deltas;
};

// count deltas of "ab", "cd", ... with indexes 0, 1, ...
QList<Delta> pieces(int count)
{
    QList<Delta> out;
    for (int i = 0; i < count; ++i)
        out.append(Delta{i, QString(QChar(u'a' + i % 26)) + QChar(u'A' + i % 26)});
    return out;
}

class AnswerStreamPassTest : public ::testing::TestWithParam<DeltaCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("chat.store"));
        container = ModelContainer::open(path, StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
        conversation = Conversation::create(QStringLiteral("c"), QUuid::createUuid());
        container->mainContext().insert(conversation);
        container->mainContext().save();
    }

    // The text of the answer as another context reads it from the file.
    QString storedText(const QUuid &id)
    {
        auto reader = container->makeContext();
        for (const auto &m : reader->fetch<Message>())
            if (m->id() == id)
                return m->content();
        ADD_FAILURE() << "the answer is not in the file";
        return {};
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Conversation> conversation;
};

TEST_P(AnswerStreamPassTest, DeltasGrowTheStoredTextOneSignalEach)
{
    const DeltaCase &c = GetParam();
    auto answer = Message::create(QStringLiteral("assistant"), c.startText, MessageStatus::Streaming);
    answer->setResearchStatus(QStringLiteral("Searching"));
    container->mainContext().insert(answer);
    answer->setConversation(conversation);
    container->mainContext().save();

    // What an observer reads at each change signal.
    QStringList seen;
    QObject::connect(answer.get(), &Message::contentChanged, [&] { seen << answer->content(); });

    QString expected = c.startText;
    QString lastSaved = c.startText;
    QStringList expectedSeen;
    qint64 expectedCursor = 0;
    int sinceSave = 0;
    int applied = 0;
    for (const Delta &delta : c.deltas) {
        const bool usable = delta.index >= 0 && delta.index != std::numeric_limits<qint64>::max();
        EXPECT_EQ(AnswerStreamPass::applyDelta(*answer, delta, sinceSave), usable) << c.name;
        if (!usable)
            continue;
        ++applied;
        if (!delta.text.isEmpty()) {
            expected += delta.text;
            expectedSeen << expected;
        }
        expectedCursor = delta.index + 1;
        if (applied % ChatSession::kDeltasPerSave == 0)
            lastSaved = expected;
        EXPECT_EQ(answer->content(), expected) << c.name;
        EXPECT_EQ(answer->cursor(), expectedCursor) << c.name;
        EXPECT_EQ(sinceSave, applied % ChatSession::kDeltasPerSave) << c.name;
    }
    EXPECT_EQ(seen, expectedSeen) << c.name << ": one signal per change, never a shorter text";
    EXPECT_EQ(answer->researchStatus().isEmpty(), applied > 0) << c.name;
    EXPECT_EQ(storedText(answer->id()), lastSaved) << c.name;

    // Everything streamed is written by the next save.
    container->mainContext().save();
    EXPECT_EQ(storedText(answer->id()), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Deltas, AnswerStreamPassTest,
    ::testing::Values(
        DeltaCase{"one delta into an empty answer", QString(), {Delta{0, QStringLiteral("Hello")}}},
        DeltaCase{"deltas across two saves", QString(), pieces(45)},
        DeltaCase{"deltas after text already kept", QStringLiteral("Earlier text. "), pieces(21)},
        DeltaCase{"an empty delta moves only the cursor",
                  QString(),
                  {Delta{0, QStringLiteral("a")}, Delta{1, QString()}, Delta{2, QStringLiteral("b")}}},
        DeltaCase{"deltas that cannot give a cursor are ignored",
                  QStringLiteral("x"),
                  {Delta{std::numeric_limits<qint64>::max(), QStringLiteral("lost")}, Delta{-1, QStringLiteral("lost")},
                   Delta{0, QStringLiteral("y")}}}),
    [](const ::testing::TestParamInfo<DeltaCase> &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

} // namespace

}  // namespace AnswerStreamPassTests
