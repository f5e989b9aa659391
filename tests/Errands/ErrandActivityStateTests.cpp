// The capsule state as a value: equality, hashing and its JSON form.
#include "oru/Errands/Presence/ErrandActivityState.h"

#include <QHash>

#include <gtest/gtest.h>

namespace ErrandActivityStateTests {

namespace {

// The ids are random on each call, so two samples are never equal; a test that needs equal states
// must copy one. startedAt ends in 123 milliseconds, so a JSON form that kept whole seconds only
// would fail the round trip.
ErrandActivityState sample()
{
    ErrandActivityState state;
    state.taskId = QUuid::createUuid();
    state.conversationId = QUuid::createUuid();
    state.shown = {QStringLiteral("Plan the week"), QStringLiteral("Done"), ErrandCapsule::Mark::done, false, true, false};
    state.more = 2;
    state.startedAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
    state.stoppedAt = QDateTime::fromMSecsSinceEpoch(1'800'000'090'000, Qt::UTC);
    return state;
}

TEST(ErrandActivityStateTest, StatesDifferingOnlyInMoreDiffer)
{
    const ErrandActivityState one = sample();
    ErrandActivityState other = one;
    EXPECT_EQ(one, other);
    // Equal states must have equal hashes. Different states are compared only with !=, since their
    // hashes may happen to match.
    EXPECT_EQ(qHash(one), qHash(other));
    other.more = 3;
    EXPECT_NE(one, other);
    // Starts again from one, so that stoppedAt is the only difference.
    other = one;
    other.stoppedAt.reset();
    EXPECT_NE(one, other);
}

TEST(ErrandActivityStateTest, RoundTripsThroughJsonWithOptionalKeysOnlyWhenPresent)
{
    const ErrandActivityState full = sample();
    const Json::Value json = full.toJson();
    EXPECT_EQ(ErrandActivityState::fromJson(json), full);
    // Ids are written in capitals and without braces.
    EXPECT_EQ(json["taskId"], full.taskId.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_FALSE(json.contains("staleAt"));

    ErrandActivityState bare = full;
    bare.conversationId.reset();
    bare.stoppedAt.reset();
    const Json::Value bareJson = bare.toJson();
    // An unset optional leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(bareJson.contains("conversationId"));
    EXPECT_FALSE(bareJson.contains("stoppedAt"));
    const ErrandActivityState read = ErrandActivityState::fromJson(bareJson);
    EXPECT_EQ(read, bare);
    EXPECT_FALSE(read.conversationId);
    EXPECT_FALSE(read.stoppedAt);
}

TEST(ErrandActivityStateTest, RequiredKeysAndWellFormedValuesAreNeeded)
{
    const Json::Value json = sample().toJson();
    for (const char *key : {"taskId", "shown", "more", "startedAt"}) {
        Json::Value missing = json;
        missing.erase(key);
        EXPECT_THROW(ErrandActivityState::fromJson(missing), Json::TypeError) << key;
    }
    // A wrong value is refused, not converted: "2" is no number for more. stoppedAt may be
    // missing, but if present it must be well formed.
    const QList<std::pair<const char *, Json::Value>> broken = {
        {"taskId", "not a uuid"}, {"startedAt", "yesterday"}, {"stoppedAt", 5}, {"more", "2"}};
    for (const auto &[key, value] : broken) {
        Json::Value bad = json;
        bad[key] = value;
        EXPECT_THROW(ErrandActivityState::fromJson(bad), Json::TypeError) << key;
    }
    // The rule reaches inside shown, where a missing clockRuns is refused too.
    Json::Value badShown = json;
    badShown["shown"].erase("clockRuns");
    EXPECT_THROW(ErrandActivityState::fromJson(badShown), Json::TypeError);
}

} // namespace

}  // namespace ErrandActivityStateTests
