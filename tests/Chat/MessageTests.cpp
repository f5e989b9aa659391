// Message: declared defaults, the round trip of all 40 attributes, pictures,
// JSON attributes, reportability, early-take clearing, status and model mode.
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/Message.h"
#include "oru/Client/OruSource.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/Json.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace MessageTests {

namespace {

// Small records with the decoding contract of the answer records.
struct SourceRecord
{
    // Signed 64-bit, like the reader that fills it; the cases below use only 1 and 2.
    qint64 n = 0;
    QString url;
    // Both fields are required, so an element such as {"n":"two"}, with text for the number and no
    // url, does not decode. The bad-element case further down rests on this.
    static SourceRecord fromJson(const Json::Value &v) { return {Json::reqInt64(v, "n"), Json::reqString(v, "url")}; }
};
// Has a toJson as well because setMemoryTurnRecord has to write this record, while SourceRecord is
// only ever read here.
struct PreviewRecord
{
    QString url;
    static PreviewRecord fromJson(const Json::Value &v) { return {Json::reqString(v, "url")}; }
    Json::Value toJson() const { return Json::Value{{"url", url.toStdString()}}; }
};

// A fixed whole second in UTC, so creation times and Date attributes can be compared for equality
// without depending on the wall clock or on how fractions of a second are stored.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

} // namespace

TEST(MessageTest, NewMessageHasEveryDeclaredDefault)
{
    // The last argument supplies the creation time. With a fixed one, createdAt can be tested for
    // an exact value rather than a range.
    auto m = Message::create(QStringLiteral("user"), QStringLiteral("Hi"), MessageStatus::Queued, [] { return kNow; });
    EXPECT_FALSE(m->id().isNull());
    // Two messages must not share an id, since the store test below fetches its message by id
    // alone and expects exactly one.
    EXPECT_NE(m->id(), Message::create(QStringLiteral("user"), {}, MessageStatus::Done)->id());
    EXPECT_EQ(m->createdAt(), kNow);
    EXPECT_EQ(m->role(), QStringLiteral("user"));
    EXPECT_EQ(m->content(), QStringLiteral("Hi"));
    EXPECT_EQ(m->statusRaw(), QStringLiteral("queued"));
    EXPECT_EQ(m->cursor(), 0);
    EXPECT_TRUE(m->images().isEmpty());
    EXPECT_EQ(m->costMicro(), 0);
    // QString compares null and empty as equal, so this check and the next accept either form of
    // "no text".
    EXPECT_EQ(m->tier(), QString());
    EXPECT_EQ(m->researchStatus(), QString());
    EXPECT_EQ(m->sourceScopeRaw(), QStringLiteral("local_global"));
    for (bool flag : {m->deepResearch(), m->reported(), m->verified(), m->memoryPending(), m->neverSent(),
                      m->wasSpoken(), m->interpreted(), m->agentTurn()})
        EXPECT_FALSE(flag);
    EXPECT_EQ(m->conversation(), nullptr);
    // Every optional attribute starts absent.
    const auto &entity = Message::entityDescription();
    // Walks the entity description instead of naming attributes, so an optional attribute added
    // later is checked without a change here. It relies on value(i) and attribute(i) using the
    // same index.
    for (int i = 0; i < entity.attributes().size(); ++i) {
        const auto &a = entity.attribute(i);
        if (a.optional) {
            // An invalid QVariant is how value() reports an absent attribute. The name goes into
            // the failure text because the index alone would say little.
            EXPECT_FALSE(m->value(i).isValid()) << a.name.toStdString();
        }
    }
}

TEST(MessageTest, AllAttributesSurviveTheStore)
{
    // A real file is needed because the container is closed and opened again from the same path.
    // The directory is declared first, so it outlives both containers.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.store"));
    const auto types = StoreContainer::applicationModelTypes();
    // Both openings use this one schema, so a difference after reopening cannot come from a
    // changed description.
    const ModelSchema schema = StoreContainer::makeSchema(types);
    const auto &entity = Message::entityDescription();

    auto container = ModelContainer::open(path, schema);
    auto conversation = Conversation::create(QStringLiteral("c"), QUuid::createUuid());
    auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("answer"), MessageStatus::Streaming);
    // The conversation is not inserted by itself. The title check at the end therefore also shows
    // that saving the message carries the linked conversation into the store.
    m->setConversation(conversation);
    // A value that differs from the default for every attribute.
    QList<QVariant> written;
    for (int i = 0; i < entity.attributes().size(); ++i) {
        const auto &a = entity.attribute(i);
        // Stays invalid for a type that gets no new value, which the check after the switch uses
        // to leave that attribute alone.
        QVariant v;
        switch (a.type) {
        case ModelAttributeType::String:
            // The attribute's name makes each text different, so two swapped columns would show;
            // the check mark is outside ASCII, so a lossy text encoding would show too.
            v = QStringLiteral("%1 ✓").arg(a.name);
            break;
        case ModelAttributeType::Int64:
            // Too large for 32 bits, so a store that narrowed the number would fail. Adding the
            // index keeps attributes apart: index 3 gets 1000000000003.
            v = QVariant::fromValue<qint64>(1'000'000'000'000LL + i);
            break;
        case ModelAttributeType::Bool:
            v = true;
            break;
        case ModelAttributeType::Date:
            // One second more per index, so two dates stored in each other's place would not
            // compare equal.
            v = kNow.addSecs(i);
            break;
        case ModelAttributeType::Data:
            v = QByteArray("bytes-") + a.name.toUtf8();
            break;
        case ModelAttributeType::Uuid:
            v = QUuid::createUuid();
            break;
        case ModelAttributeType::DataList:
            // Two different entries, so a lost element or a changed order makes the lists unequal.
            v = QVariant::fromValue(QList<QByteArray>{QByteArray("p1"), QByteArray("p2")});
            break;
        // No new value for these two types. Skipping ToOne keeps the conversation link that was
        // set before the loop.
        case ModelAttributeType::Double:
        case ModelAttributeType::ToOne:
            break;
        }
        if (v.isValid())
            m->setValue(i, v);
        // Takes what the message gives back rather than v, so skipped attributes get an entry too
        // and written[i] stays lined up with attribute i.
        written.append(m->value(i));
    }
    container->mainContext().insert(m);
    container->mainContext().save();
    // Read after the loop, which gives Uuid attributes new values; an id noted right after create
    // could no longer match the saved one.
    const QUuid id = m->id();
    // The test lets go of its message and conversation before the container, so what is compared
    // below comes from the reopened store and not from objects held here.
    m.reset();
    conversation.reset();
    container.reset();

    auto reopened = ModelContainer::open(path, schema);
    auto messages = reopened->mainContext().fetch(FetchDescriptor<Message>(Message::Key::id == id));
    // Must stop the test on failure, because the loop below indexes messages[0].
    ASSERT_EQ(messages.size(), 1);
    for (int i = 0; i < entity.attributes().size(); ++i) {
        const auto &a = entity.attribute(i);
        // The link is checked after the loop by following it to the conversation's title.
        if (a.type == ModelAttributeType::ToOne)
            continue;
        EXPECT_TRUE(ModelValues::equal(a.type, messages[0]->value(i), written[i])) << a.name.toStdString();
    }
    ASSERT_NE(messages[0]->conversation(), nullptr);
    EXPECT_EQ(messages[0]->conversation()->title(), QStringLiteral("c"));
}

// A reader that saw the same count of rewrites knows the text has only
// grown since; every other change of the text, however it is made, changes
// the count, even one that leaves a longer text beginning the same way.
TEST(MessageTest, OnlyAppendsKeepTheCountOfRewrites)
{
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("chat.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    ModelContext &context = container->mainContext();
    const int contentIndex = Message::Key::content.index;
    // Each case changes a saved message that holds "Hello"; rewrites tells whether the count has
    // to move.
    const struct
    {
        const char *name;
        std::function<void(Message &)> change;
        bool rewrites;
    } cases[] = {
        {"an append", [](Message &m) { m.appendContent(QStringLiteral(" and more")); }, false},
        {"appends, one after another",
         [](Message &m) {
             // The text grows to "Hello0 1 2 " and so on up to 29, and the count has to stand
             // still through all thirty steps.
             for (int i = 0; i < 30; ++i)
                 m.appendContent(QStringLiteral("%1 ").arg(i));
         },
         false},
        {"an empty append", [](Message &m) { m.appendContent(QString()); }, false},
        {"a longer text set whole", [](Message &m) { m.setContent(m.content() + QStringLiteral("!")); }, true},
        {"a text of the same length", [](Message &m) { m.setContent(QStringLiteral("Jello")); }, true},
        {"a shorter text", [](Message &m) { m.setContent(QStringLiteral("He")); }, true},
        {"the property", [](Message &m) { m.setProperty("content", m.content() + QStringLiteral("?")); }, true},
        {"the attribute", [&](Message &m) { m.setValue(contentIndex, m.content() + QStringLiteral("?")); }, true},
        {"an append taken back by a rollback",
         [&](Message &m) {
             // The append alone would keep the count. The rollback then takes the text back to the
             // saved "Hello", so a reader that already took in " unsaved" needs a new count to
             // know its text is stale.
             m.appendContent(QStringLiteral(" unsaved"));
             context.rollback();
         },
         true},
        {"another context's save read back",
         [&](Message &m) {
             // A second context of the same container changes and saves its own view of the
             // message; refresh then brings that text into m.
             auto other = container->makeContext();
             auto theirs = other->fetch(FetchDescriptor<Message>(Message::Key::id == m.id()));
             // Inside the lambda this leaves only the lambda. The message then stays unchanged,
             // and the count check in the loop below fails as well.
             ASSERT_EQ(theirs.size(), 1);
             // Begins with the old "Hello", so comparing beginnings could not tell it from an
             // append; only the count can.
             theirs[0]->setContent(QStringLiteral("Hello from elsewhere"));
             other->save();
             context.refresh(&m);
         },
         true},
        {"an observer that rewrites the text an append announced",
         [](Message &m) {
             // Serves as the connection's context object: when the lambda ends, guard is destroyed
             // and the connection goes with it.
             QObject guard;
             QObject::connect(&m, &Message::contentChanged, &guard, [&m, &guard] {
                 // Disconnects before changing the text, because the change below announces itself
                 // through the same signal and would call this observer again.
                 QObject::disconnect(&m, nullptr, &guard, nullptr);
                 // Runs while appendContent is still announcing its change. What began as an
                 // append ends with a text that no longer starts with "Hello", so the count has to
                 // differ afterwards.
                 m.setValue(Message::Key::content.index, QStringLiteral("Replaced"));
             });
             m.appendContent(QStringLiteral(" grown"));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("Hello"), MessageStatus::Streaming);
        context.insert(m);
        context.save();
        const QString before = m->content();
        // Taken after insert and save, so only the case's own change can move it.
        const qint64 count = m->contentRewrites();
        c.change(*m);
        // Compares for a difference only, not for a step of one; a change that raises the count
        // twice passes as well.
        EXPECT_EQ(m->contentRewrites() != count, c.rewrites) << "now " << m->content().toStdString();
        if (!c.rewrites) {
            // This is what a reader relies on when the count is unchanged: its old text is still
            // the beginning of the new one, so it needs to handle only the tail.
            EXPECT_TRUE(m->content().startsWith(before));
        }
        // Reads the count by name through Qt's property system too, so both ways of reading it
        // have to agree.
        EXPECT_EQ(m->property("contentRewrites").toLongLong(), m->contentRewrites());
        context.remove(m.get());
        context.save();
    }
}

// Only the assistant's single picture comes first. For the other roles it follows the list: with
// lead, a and b, a question gives a, b, lead and an answer gives lead, a, b.
TEST(MessageTest, ImagePayloadsOrderByRole)
{
    const QByteArray lead("lead"), a("a"), b("b");
    struct Case
    {
        const char *name;
        QString role;
        // Absent means there is no single picture, and the result must then hold just the list,
        // with no empty entry in its place.
        std::optional<QByteArray> imageData;
        QList<QByteArray> images;
        QList<QByteArray> expected;
    };
    const QList<Case> cases{
        {"question", QStringLiteral("user"), lead, {a, b}, {a, b, lead}},
        {"answer", QStringLiteral("assistant"), lead, {a, b}, {lead, a, b}},
        {"other role", QStringLiteral("system"), lead, {a}, {a, lead}},
        {"images only", QStringLiteral("assistant"), std::nullopt, {a, b}, {a, b}},
        {"nothing", QStringLiteral("user"), std::nullopt, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Message::create(c.role, QString(), MessageStatus::Done);
        m->setImageData(c.imageData);
        m->setImages(c.images);
        EXPECT_EQ(m->imagePayloads(), c.expected);
    }
}

// A list decodes as a whole or not at all: one good element followed by a bad one reads as 0
// sources, not 1. Nothing is thrown to the caller.
TEST(MessageTest, JsonAttributesThatDoNotDecodeReadAsEmpty)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> bytes;
        qsizetype sources;
    };
    const QList<Case> cases{
        {"absent", std::nullopt, 0},
        {"not JSON", QByteArray("\xff not json"), 0},
        {"object instead of list", QByteArray(R"({"n":1,"url":"u"})"), 0},
        {"one bad element", QByteArray(R"([{"n":1,"url":"u"},{"n":"two"}])"), 0},
        {"two good", QByteArray(R"([{"n":1,"url":"u"},{"n":2,"url":"v"}])"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
        // The same bytes go into both attributes, so the two readers are held to the same rule.
        m->setSourcesData(c.bytes);
        m->setLocalSourcesData(c.bytes);
        EXPECT_EQ(m->sources<SourceRecord>().size(), c.sources);
        EXPECT_EQ(m->localSources<SourceRecord>().size(), c.sources);
        EXPECT_EQ(m->sourcesData(), c.bytes); // the stored bytes stay as they are
    }
    auto m = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    EXPECT_FALSE(m->preview<PreviewRecord>().has_value());
    m->setPreviewData(QByteArray(R"({"text":"t","title":"x"})")); // no "url"
    EXPECT_FALSE(m->preview<PreviewRecord>().has_value());
    // The record takes only "url" from this object; the extra keys "text" and "title" do not stop
    // it from decoding.
    m->setPreviewData(QByteArray(R"({"text":"t","title":"x","url":"https://a"})"));
    ASSERT_TRUE(m->preview<PreviewRecord>().has_value());
    EXPECT_EQ(m->preview<PreviewRecord>()->url, QStringLiteral("https://a"));

    // A record written through the memory-record writer reads back; absent clears it.
    m->setMemoryTurnRecord(std::optional<PreviewRecord>(PreviewRecord{QStringLiteral("u")}));
    ASSERT_TRUE(m->memoryTurnRecord<PreviewRecord>().has_value());
    EXPECT_EQ(m->memoryTurnRecord<PreviewRecord>()->url, QStringLiteral("u"));
    // The bytes are present but are not complete JSON, so the record reads as absent although the
    // attribute has a value.
    m->setMemoryTurnData(QByteArray("{"));
    EXPECT_FALSE(m->memoryTurnRecord<PreviewRecord>().has_value());
    // Writing an absent record removes the stored bytes instead of storing an encoded null; the
    // next check looks at the bytes for that reason.
    m->setMemoryTurnRecord(std::optional<PreviewRecord>());
    EXPECT_FALSE(m->memoryTurnData().has_value());
}

// Without a template argument the readers use their default record types. The JSON here has the
// keys those types need, and one field of each is read back.
TEST(MessageTest, ReadersUseTheAnswerRecords)
{
    auto m = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    EXPECT_TRUE(m->sources().isEmpty());
    EXPECT_TRUE(m->localSources().isEmpty());
    EXPECT_FALSE(m->preview().has_value());
    m->setSourcesData(QByteArray(R"([{"n":2,"title":"T","url":"https://s"}])"));
    m->setLocalSourcesData(QByteArray(R"([{"connectionKey":"k","connectionName":"N","relativePath":"a.md"}])"));
    m->setPreviewData(QByteArray(R"({"text":"x","title":"y","url":"https://p"})"));
    ASSERT_EQ(m->sources().size(), 1);
    EXPECT_EQ(m->sources().first().n, 2);
    ASSERT_EQ(m->localSources().size(), 1);
    EXPECT_EQ(m->localSources().first().relativePath, QStringLiteral("a.md"));
    ASSERT_TRUE(m->preview().has_value());
    EXPECT_EQ(m->preview()->url, QStringLiteral("https://p"));
}

// A server id is enough alone. Without one, both the agent-turn flag and a client turn id are
// needed, so the table also holds each half of that pair by itself.
TEST(MessageTest, ReportableWithServerIdOrErrandTurnId)
{
    struct Case
    {
        const char *name;
        std::optional<QString> serverId;
        bool agentTurn;
        std::optional<QString> clientTurnId;
        bool reportable;
    };
    const QList<Case> cases{
        {"server id", QStringLiteral("srv"), false, std::nullopt, true},
        {"errand turn with turn id", std::nullopt, true, QStringLiteral("turn"), true},
        {"turn id without errand", std::nullopt, false, QStringLiteral("turn"), false},
        {"errand without turn id", std::nullopt, true, std::nullopt, false},
        {"nothing", std::nullopt, false, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
        m->setServerId(c.serverId);
        m->setAgentTurn(c.agentTurn);
        m->setClientTurnId(c.clientTurnId);
        EXPECT_EQ(m->isReportable(), c.reportable);
    }
}

TEST(MessageTest, ClearingTheEarlyTakeIsTwoObservedChangesWithoutSaving)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    auto &ctx = container->mainContext();
    auto m = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
    m->setPreviewData(QByteArray("{}"));
    m->setFirstTake(QStringLiteral("first"));
    ctx.insert(m);
    ctx.save();
    // Attached after the save, so the spy counts only the signals that clearEarlyTake causes.
    QSignalSpy any(m.get(), &PersistentModel::valueChanged);
    m->clearEarlyTake();
    // Has to stop the test when the count is wrong, since the next lines index both signals. The
    // order is fixed too: the preview goes first, then the first take.
    ASSERT_EQ(any.count(), 2);
    EXPECT_EQ(any[0][0].toInt(), Message::Key::previewData.index);
    EXPECT_EQ(any[1][0].toInt(), Message::Key::firstTake.index);
    EXPECT_FALSE(m->previewData().has_value());
    EXPECT_FALSE(m->firstTake().has_value());
    // The change is left pending in the context, so saving remains the caller's job.
    EXPECT_TRUE(ctx.hasChanges());
}

TEST(MessageTest, StatusRawValuesAreExact)
{
    // The round trip shows only that the two functions agree with each other. The literal
    // "streaming" below pins the stored spelling, which existing stores depend on.
    for (MessageStatus s : {MessageStatus::Done, MessageStatus::Streaming, MessageStatus::Error, MessageStatus::Queued})
        EXPECT_EQ(messageStatusFromRaw(toRaw(s)), s);
    EXPECT_EQ(toRaw(MessageStatus::Streaming), QStringLiteral("streaming"));
    // Matching is case-sensitive: "Done" is not "done", and the empty text is no status either.
    EXPECT_FALSE(messageStatusFromRaw(QStringLiteral("Done")).has_value());
    EXPECT_FALSE(messageStatusFromRaw(QString()).has_value());
    auto m = Message::create(QStringLiteral("user"), QString(), MessageStatus::Done);
    // The raw setter keeps a word it does not know, and the typed reader then reports no status.
    // Setting a typed status replaces the word with a known spelling.
    m->setStatusRaw(QStringLiteral("DONE"));
    EXPECT_FALSE(m->status().has_value());
    m->setStatus(MessageStatus::Error);
    EXPECT_EQ(m->statusRaw(), QStringLiteral("error"));
}

TEST(MessageTest, ModelModeReadsAutoUnlessStoredExactly)
{
    // List comparison includes order, so putting the modes in another sequence fails here.
    EXPECT_EQ(allOruModelModes(), (QList<OruModelMode>{OruModelMode::Fast, OruModelMode::Auto, OruModelMode::Max}));
    struct Case
    {
        const char *name;
        // Absent means the key is never written, which is a different case from a stored value
        // that cannot be used.
        std::optional<DefaultsValue> stored;
        OruModelMode expected;
    };
    const QList<Case> cases{
        {"unset", std::nullopt, OruModelMode::Auto},
        {"max", DefaultsValue(QStringLiteral("max")), OruModelMode::Max},
        {"fast", DefaultsValue(QStringLiteral("fast")), OruModelMode::Fast},
        {"other word", DefaultsValue(QStringLiteral("turbo")), OruModelMode::Auto},
        {"other case", DefaultsValue(QStringLiteral("Max")), OruModelMode::Auto},
        {"not a string", DefaultsValue(qint64(2)), OruModelMode::Auto},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New defaults for each case, so the "unset" case and the fallbacks cannot see a mode
        // stored by another one.
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(QStringLiteral("oru.modelMode"), *c.stored);
        EXPECT_EQ(currentOruModelMode(defaults), c.expected);
    }
}

}  // namespace MessageTests
