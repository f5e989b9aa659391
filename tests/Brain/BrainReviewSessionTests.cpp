// Review sessions: their JSON form (optional keys left out, null read as
// absent, required keys enforced, retired always written), the identity and
// hash of an evidence, and the model's observed state.
#include "oru/Brain/BrainReviewSession.h"

#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace BrainReviewSessionTests {

namespace {

// The four optional range fields stay unset here. That lets the same value serve as the case where
// they must be left out of the JSON and, once a test fills them in, as the case where they must
// survive the round trip.
BrainReviewCandidate candidate()
{
    BrainReviewCandidate c;
    c.id = QStringLiteral("c1");
    c.connectionKey = QStringLiteral("k");
    c.connectionName = QStringLiteral("Notes");
    c.path = QStringLiteral("a.pdf");
    c.excerpt = QStringLiteral("the excerpt");
    c.score = 0.75;
    c.rank = 1;
    return c;
}

BrainReviewEvidence evidence()
{
    // The values are matched to fields by position: key, name, path, pages, then the two absent
    // times. Reordering the fields of the struct would silently shift them.
    return {QStringLiteral("k"), QStringLiteral("Notes"), QStringLiteral("a.pdf"), {3, 4}, std::nullopt, std::nullopt};
}

BrainReviewSession session()
{
    BrainReviewSession s;
    s.schemaVersion = 1;
    s.suite = QStringLiteral("smoke");
    s.provider = QStringLiteral("local");
    s.connectionKeys = {QStringLiteral("k")};
    // The odd 123 ms at the end makes a round trip fail if dates were written in whole seconds.
    s.createdAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
    // A minute's distance from createdAt makes a swap of the two dates show up as inequality.
    s.updatedAt = s.createdAt.addSecs(60);
    // Reviewed is true here and false in the retired question of the round trip test, so both
    // values of the flag are carried through the JSON.
    BrainReviewQuestion q{QStringLiteral("q1"), QStringLiteral("What?"), {candidate()}, {evidence()}, true};
    s.questions = {q};
    return s;
}

// Tests damage this parsed form and write it out again, which keeps the rest of the document valid
// and leaves the damage as the one difference.
Json::Value sessionJson()
{
    return session().toJson();
}

} // namespace

TEST(BrainReviewSessionTest, ASessionRoundTripsThroughItsDocument)
{
    BrainReviewSession full = session();
    // With the optionals filled, a key that is written but not read back, or the reverse, breaks
    // the equality below.
    full.questions[0].candidates[0].pageStart = 2;
    full.questions[0].candidates[0].pageEnd = 3;
    full.questions[0].candidates[0].timeStart = 1.5;
    full.questions[0].candidates[0].timeEnd = 9.25;
    // Unlike 1.5 and 9.25, 12.9 has no exact binary form, so equality also needs enough digits in
    // the text to restore the same double.
    full.questions[0].accepted[0].timeStart = 12.9;
    full.retired = {BrainReviewQuestion{QStringLiteral("q0"), QStringLiteral("Old?"), {}, {}, false}};
    const auto back = BrainReviewSession::decode(full.encode());
    // Stops the test here if decoding failed, since the next line dereferences the optional.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);

    // Keys are the field names, in field order.
    const Json::Value obj = full.toJson();
    QStringList keys;
    for (const auto &item : obj.items())
        keys << QString::fromStdString(item.key());
    // Comparing lists makes the order count: a JSON object that sorted its keys would put
    // connectionKeys first and fail.
    EXPECT_EQ(keys, (QStringList{"schemaVersion", "suite", "provider", "connectionKeys", "createdAt", "updatedAt",
                                 "questions", "retired"}));
}

TEST(BrainReviewSessionTest, RetiredIsOptionalWhenReadAndAlwaysWritten)
{
    // First pass erases the key, second pass sets it to null. Both must read as an empty list.
    for (const bool asNull : {false, true}) {
        Json::Value doc = sessionJson();
        if (asNull)
            doc["retired"] = nullptr;
        else
            doc.erase("retired");
        const auto read = BrainReviewSession::decode(Json::write(doc));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->retired.isEmpty());
        const Json::Value written = read->toJson();
        ASSERT_TRUE(written.contains("retired"));
        // An empty list is written as [], neither left out nor null, so a document read without
        // the key gains it when it is saved.
        EXPECT_EQ(written["retired"], Json::Value::array());
    }
}

TEST(BrainReviewSessionTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent)
{
    const Json::Value written = candidate().toJson();
    for (const char *key : {"pageStart", "pageEnd", "timeStart", "timeEnd"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(evidence().toJson().contains("timeStart"));

    // Starting from the written form means the nulls and the unknown key are the only differences,
    // so equality with candidate() shows that neither leaves a trace.
    Json::Value withNulls = written;
    for (const char *key : {"pageStart", "pageEnd", "timeStart", "timeEnd"})
        withNulls[key] = nullptr;
    withNulls["somethingNew"] = 42; // unknown keys are ignored
    EXPECT_EQ(BrainReviewCandidate::fromJson(withNulls), candidate());
}

TEST(BrainReviewSessionTest, AMissingRequiredKeyMakesTheWholeDocumentUnreadable)
{
    // Pairs one kind of damage with the name printed when the document is wrongly accepted.
    struct Case
    {
        const char *name;
        std::function<void(Json::Value &)> damage;
    };
    // The damage reaches from the session down to a single page number, because a fault in any
    // nested part must reject the whole session instead of dropping that part. Null is no
    // substitute for the required accepted list, and the optional retired list must still be a
    // list when it is present.
    const Case cases[] = {
        {"question without reviewed", [](Json::Value &d) { d["questions"][0].erase("reviewed"); }},
        {"question without accepted", [](Json::Value &d) { d["questions"][0].erase("accepted"); }},
        {"accepted as null", [](Json::Value &d) { d["questions"][0]["accepted"] = nullptr; }},
        {"candidate without score", [](Json::Value &d) { d["questions"][0]["candidates"][0].erase("score"); }},
        {"evidence without pages", [](Json::Value &d) { d["questions"][0]["accepted"][0].erase("pages"); }},
        {"page that is text", [](Json::Value &d) { d["questions"][0]["accepted"][0]["pages"][0] = "3"; }},
        {"session without suite", [](Json::Value &d) { d.erase("suite"); }},
        {"date that is no date", [](Json::Value &d) { d["createdAt"] = "yesterday"; }},
        {"retired that is no list", [](Json::Value &d) { d["retired"] = 3; }},
    };
    for (const Case &c : cases) {
        // A fresh document for each case keeps the damage from adding up, so a rejection belongs
        // to the named case alone.
        Json::Value doc = sessionJson();
        c.damage(doc);
        EXPECT_EQ(BrainReviewSession::decode(Json::write(doc)), std::nullopt) << c.name;
    }
    EXPECT_EQ(BrainReviewSession::decode("not json"), std::nullopt);
    // The undamaged document still decodes, which ties the rejections above to the damage and not
    // to the fixture.
    EXPECT_TRUE(BrainReviewSession::decode(Json::write(sessionJson())));
}

TEST(BrainReviewEvidenceTest, IdentityJoinsKeyPathPagesAndWholeStartSeconds)
{
    // Four parts joined by bars: connection key, path, pages joined by commas, start second.
    // Without a start time the last part is empty but its bar stays.
    EXPECT_EQ(evidence().id(), QStringLiteral("k|a.pdf|3,4|"));
    struct Case
    {
        QList<qint64> pages;
        std::optional<double> timeStart;
        QString id;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are cut toward zero: 12.9 gives 12, and -3.7 gives -3 where rounding down would give
    // -4. A start of 0.2 gives "0", which stays distinct from no start at all. Infinity, NaN and
    // 1e300 fit no 64-bit integer, and converting them would be undefined in C++, so they count as
    // no start.
    const Case cases[] = {
        {{}, 12.9, QStringLiteral("k|a.pdf||12")},
        {{7}, -3.7, QStringLiteral("k|a.pdf|7|-3")},
        {{}, 0.2, QStringLiteral("k|a.pdf||0")},
        {{}, inf, QStringLiteral("k|a.pdf||")},
        {{}, std::nan(""), QStringLiteral("k|a.pdf||")},
        {{}, 1e300, QStringLiteral("k|a.pdf||")},
    };
    for (const Case &c : cases) {
        BrainReviewEvidence e = evidence();
        e.pages = c.pages;
        e.timeStart = c.timeStart;
        EXPECT_EQ(e.id(), c.id);
    }
}

TEST(BrainReviewEvidenceTest, SameIdentityIsNotEqualityButHashFollowsEquality)
{
    BrainReviewEvidence base = evidence();
    // 12.25 here and 12.75 below both cut to second 12, so the identities match while the values
    // differ. The connection name and the end time are not part of the identity either.
    base.timeStart = 12.25;
    base.timeEnd = 20;
    BrainReviewEvidence otherName = base;
    otherName.connectionName = QStringLiteral("Renamed");
    BrainReviewEvidence otherEnd = base;
    otherEnd.timeEnd = 21;
    BrainReviewEvidence otherFraction = base;
    otherFraction.timeStart = 12.75;
    for (const auto &other : {otherName, otherEnd, otherFraction}) {
        EXPECT_EQ(other.id(), base.id());
        EXPECT_NE(other, base);
    }
    // An absent end must differ from an end of 20, so equality compares the presence of the
    // optional as well as its value.
    BrainReviewEvidence absentEnd = base;
    absentEnd.timeEnd.reset();
    EXPECT_NE(absentEnd, base);

    const BrainReviewEvidence copy = base;
    // Equal values must hash alike under the same seed, or a QSet could keep both.
    EXPECT_EQ(qHash(copy, 7), qHash(base, 7));
    // Six values go in and five remain: copy merges with base, while the other four stay apart
    // although they share one identity. Code that wants one entry per identity must key on id()
    // instead.
    const QSet<BrainReviewEvidence> set{base, copy, otherName, otherEnd, otherFraction, absentEnd};
    EXPECT_EQ(set.size(), 5);
}

TEST(BrainReviewModelTest, HoldsItsStoreLoaderAndObservedState)
{
    // Captured by reference in the loader, so it has to be declared before the model and outlive
    // it. The last check uses it to prove that no setter started a load.
    int loads = 0;
    BrainReviewModel model(BrainReviewStore{QUrl::fromLocalFile(QStringLiteral("/tmp/reviews"))},
                           [&loads](BrainReviewQuestion, QList<BrainConnection>) -> QCoro::Task<QList<BrainReviewCandidate>> {
                               ++loads;
                               co_return QList<BrainReviewCandidate>{};
                           });
    EXPECT_EQ(model.store().directory, QUrl::fromLocalFile(QStringLiteral("/tmp/reviews")));
    EXPECT_FALSE(model.hasSession());
    EXPECT_EQ(model.currentIndex(), 0);
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.completedQueries(), 0);
    EXPECT_EQ(model.message(), std::nullopt);
    // The loader is a callable that may be empty; this checks that the constructor kept it,
    // without calling it.
    ASSERT_TRUE(model.loadCandidates());

    // The spies are attached before the first setter, as a spy misses signals sent earlier.
    QSignalSpy sessionSpy(&model, &BrainReviewModel::sessionChanged);
    QSignalSpy runningSpy(&model, &BrainReviewModel::isRunningChanged);
    QSignalSpy messageSpy(&model, &BrainReviewModel::messageChanged);
    model.setSession(session());
    model.setSession(session()); // unchanged: no second notice
    model.setIsRunning(true);
    // Setting the same value again must not signal, or bindings would be evaluated again for
    // nothing.
    model.setIsRunning(true);
    model.setMessage(QStringLiteral("Searching…"));
    EXPECT_EQ(sessionSpy.count(), 1);
    EXPECT_EQ(runningSpy.count(), 1);
    EXPECT_EQ(messageSpy.count(), 1);
    // Reading by name goes through Qt's meta-object, so this also fails if the property is renamed
    // or not declared, which the C++ getters would not reveal.
    EXPECT_TRUE(model.property("hasSession").toBool());
    EXPECT_EQ(model.property("message").toString(), QStringLiteral("Searching…"));

    model.setConnections({BrainConnection(QStringLiteral("Notes"), QByteArray("bm"))});
    EXPECT_EQ(model.connections().size(), 1);
    EXPECT_EQ(loads, 0); // nothing runs a review by itself
}

}  // namespace BrainReviewSessionTests
