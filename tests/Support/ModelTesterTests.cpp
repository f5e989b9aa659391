// The tests' model checker: a model that breaks its announcements fails the
// running test, and a sound one driven through every kind of change does not.
#include "tests/support/ModelTester.h"

#include <QAbstractListModel>
#include <QStringListModel>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace ModelTesterTests {

namespace {

// Says it inserted rows but its count never moves.
class LyingList : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }
    void announceInsertOnly()
    {
        beginInsertRows({}, 0, 0);
        endInsertRows();
    }
};

// Runs `body` with failures recorded instead of reported; returns their messages.
template<typename Body>
std::vector<std::string> failuresOf(Body body)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i)
        messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

TEST(ModelTester, AnInsertTheCountDoesNotShowFailsTheTest)
{
    LyingList model;
    const auto failures = failuresOf([&] {
        OruTest::ModelTester checked(&model);
        model.announceInsertOnly();
    });
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("model check"), std::string::npos) << failures.front();
}

TEST(ModelTester, ASoundModelThroughEveryKindOfChangePasses)
{
    QStringListModel model(QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const auto failures = failuresOf([&] {
        OruTest::ModelTester checked(&model);
        model.insertRows(1, 2);
        model.setData(model.index(1), QStringLiteral("x"));
        model.moveRows({}, 0, 1, {}, 4);
        model.removeRows(0, 2);
        model.sort(0);
        model.setStringList({QStringLiteral("z")});
    });
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(model.stringList(), QStringList{QStringLiteral("z")});
}

// Two checkers at once share the routing; other messages still reach the
// handler that was there before, after both are gone too.
TEST(ModelTester, NestedCheckersKeepOtherMessagesFlowing)
{
    static QStringList seen;
    seen.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { seen.append(message); });
    {
        QStringListModel first(QStringList{QStringLiteral("a")});
        QStringListModel second;
        OruTest::ModelTester a(&first);
        {
            OruTest::ModelTester b(&second);
            qWarning("while both");
        }
        qWarning("while one");
    }
    qWarning("after");
    qInstallMessageHandler(before);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("while both"), QStringLiteral("while one"), QStringLiteral("after")}));
}

} // namespace

}  // namespace ModelTesterTests
