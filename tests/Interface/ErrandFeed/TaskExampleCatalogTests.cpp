// The example catalogue: its format read field by field, the all-or-nothing
// rule, which examples this desktop offers, and the hand-over to the try-one
// list.
#include "oru/Interface/Answer/TryOneList.h"
#include "oru/Interface/ErrandFeed/TaskExampleCatalog.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace TaskExampleCatalogTests {

namespace {

// One example object with every required key; `extra` is spliced in.
QByteArray example(const char *ask, const char *extra = "")
{
    // The id is `e` every time, so tests tell examples apart by `ask`. Both arguments are inserted
    // unescaped, and `extra` must begin with a comma.
    return QByteArray(R"({"id": "e", "category": "c", "title": "T", "summary": "S", "ask": ")") + ask +
           R"(", "uses": ["web_search"])" + extra + "}";
}

// Offers the single category `c`, the one that `example` refers to. Entries are joined as they
// are, so faulty ones can be mixed in.
QByteArray catalogueOf(const QList<QByteArray> &examples)
{
    return R"({"categories": [{"id": "c", "title": "C"}], "examples": [)" + examples.join(",") + "]}";
}

// Keys without a counterpart, such as `version`, `icon`, `colour` and the source's `year`, are
// passed over at each level. The comparison covers the whole catalogue, so a field that is read
// wrongly shows up as well.
TEST(TaskExampleCatalog, ReadsEveryFieldAndIgnoresKeysItDoesNotKnow)
{
    const QByteArray bytes = R"({
        "version": 3,
        "featuredSkills": [{"id": "memos"}],
        "categories": [{"id": "research", "title": "Research", "icon": "x"}, {"id": "files", "title": "Files"}],
        "examples": [
            {"id": "r1", "category": "research", "title": "A report", "summary": "Writes it.",
             "ask": "Write a report", "uses": ["web_search", "read_page"],
             "source": {"title": "Guide", "by": "O.ru", "url": "https://oru.example/guide?a=1", "year": 2026},
             "featured": true, "platforms": ["mac", "iphone"], "colour": "blue"},
            {"id": "f1", "category": "nowhere", "title": "Join", "summary": "Joins.", "ask": "Join files",
             "uses": [], "source": null, "featured": null}
        ]})";
    TaskExample report;
    report.id = QStringLiteral("r1");
    report.category = QStringLiteral("research");
    report.title = QStringLiteral("A report");
    report.summary = QStringLiteral("Writes it.");
    report.ask = QStringLiteral("Write a report");
    report.uses = {QStringLiteral("web_search"), QStringLiteral("read_page")};
    report.source = TaskExample::Source{QStringLiteral("Guide"), QStringLiteral("O.ru"),
                                        QUrl(QStringLiteral("https://oru.example/guide?a=1"))};
    report.featured = true;
    report.platforms = QStringList{QStringLiteral("mac"), QStringLiteral("iphone")};
    // `source` and `featured` are null in the file and left at their defaults here, so null reads
    // like a missing key. An empty `uses` list is valid, although the key itself is required.
    TaskExample join;
    join.id = QStringLiteral("f1");
    join.category = QStringLiteral("nowhere"); // no rule ties it to a listed category
    join.title = QStringLiteral("Join");
    join.summary = QStringLiteral("Joins.");
    join.ask = QStringLiteral("Join files");
    const TaskExampleCatalog expected{
        {{QStringLiteral("research"), QStringLiteral("Research")}, {QStringLiteral("files"), QStringLiteral("Files")}},
        {report, join}};
    EXPECT_EQ(TaskExampleCatalog::decode(bytes), expected);
    EXPECT_NE(TaskExampleCatalog::decode(bytes), TaskExampleCatalog::empty());
}

// Unlike the feed, which drops single posts, the catalogue is taken whole or not at all: one bad
// entry gives the same result as bytes that are no JSON.
TEST(TaskExampleCatalog, AnyFaultEmptiesTheWholeCatalogue)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // A valid example stands beside the faulty one in most cases, so a decoder that only skipped
    // the bad entry would return it and fail the comparison.
    const QByteArray good = example("fine", R"(, "featured": true)");
    const QList<Case> cases{
        {"no bytes", QByteArray()},
        {"not JSON", QByteArray("categories: []")},
        {"an array, not an object", "[" + catalogueOf({good}) + "]"},
        {"no categories", R"({"examples": [)" + good + "]}"},
        {"no examples", R"({"categories": []})"},
        {"examples not an array", R"({"categories": [], "examples": {}})"},
        {"category without title", R"({"categories": [{"id": "c"}], "examples": [)" + good + "]}"},
        {"an example is not an object", catalogueOf({good, "1"})},
        {"example without uses",
         catalogueOf({good, R"({"id": "e", "category": "c", "title": "T", "summary": "S", "ask": "a"})"})},
        {"uses not texts", catalogueOf({good, R"({"id": "e", "category": "c", "title": "T", "summary": "S",
                                                  "ask": "a", "uses": [1]})"})},
        {"ask not a text", catalogueOf({good, R"({"id": "e", "category": "c", "title": "T", "summary": "S",
                                                  "ask": 5, "uses": []})"})},
        {"featured not a boolean", catalogueOf({good, example("b", R"(, "featured": "yes")")})},
        {"platforms not a list", catalogueOf({good, example("b", R"(, "platforms": "mac")")})},
        {"source without by",
         catalogueOf({good, example("b", R"(, "source": {"title": "t", "url": "https://oru.example"})")})},
        {"source url that is no URL",
         catalogueOf({good, example("b", R"(, "source": {"title": "t", "by": "b", "url": "not a url"})")})},
        {"source url empty", catalogueOf({good, example("b", R"(, "source": {"title": "t", "by": "b", "url": ""})")})},
        {"source not an object", catalogueOf({good, example("b", R"(, "source": "https://oru.example")")})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TaskExampleCatalog::decode(c.bytes), TaskExampleCatalog::empty());
    }
    // The same file without the faulty example does load.
    EXPECT_EQ(TaskExampleCatalog::decode(catalogueOf({good})).examples.size(), 1);
}

// `platforms` decides whether an example is visible, and a featured example must be visible too.
// Missing or null platforms mean everywhere, an empty list means nowhere, and `Mac` or `LINUX`
// match nothing because case counts.
TEST(TaskExampleCatalog, OffersExamplesForThisDesktopNotPhoneOnlyOnes)
{
    struct Case
    {
        const char *extra;
        bool visible;
        bool featured;
    };
    // Each row states both answers separately, since an example can be visible without being
    // featured.
    const QList<Case> cases{
        {R"(, "featured": true)", true, true},
        {R"(, "featured": true, "platforms": ["mac"])", true, true},
        {R"(, "featured": true, "platforms": ["linux"])", true, true},
        {R"(, "featured": true, "platforms": ["iphone", "mac"])", true, true},
        {R"(, "featured": true, "platforms": null)", true, true},
        {R"(, "featured": true, "platforms": ["iphone"])", false, false},
        {R"(, "featured": true, "platforms": [])", false, false},
        {R"(, "featured": true, "platforms": ["Mac", "LINUX"])", false, false},
        {R"(, "featured": false)", true, false},
        {R"()", true, false},
        {R"(, "featured": false, "platforms": ["mac"])", true, false},
    };
    QList<QByteArray> objects;
    QStringList expectedVisible;
    QStringList expectedFeatured;
    for (int i = 0; i < cases.size(); ++i) {
        // The row number goes into the ask, giving `ask 0`, `ask 1` and so on. The ids are all the
        // same, so the ask is what identifies a row in the results.
        const QByteArray ask = "ask " + QByteArray::number(i);
        objects.append(example(ask.constData(), cases[i].extra));
        if (cases[i].visible)
            expectedVisible.append(QString::fromLatin1(ask));
        if (cases[i].featured)
            expectedFeatured.append(QString::fromLatin1(ask));
    }
    const TaskExampleCatalog catalog = TaskExampleCatalog::decode(catalogueOf(objects));
    // Decoding keeps the phone-only examples; they are left out later, by the two filters.
    ASSERT_EQ(catalog.examples.size(), cases.size());
    const auto asksOf = [](const QList<TaskExample> &examples) {
        QStringList asks;
        for (const TaskExample &e : examples)
            asks.append(e.ask);
        return asks;
    };
    // File order is kept in both answers.
    EXPECT_EQ(asksOf(TaskExampleCatalog::visibleExamples(catalog.examples)), expectedVisible);
    EXPECT_EQ(asksOf(TaskExampleCatalog::featuredExamples(catalog.examples)), expectedFeatured);
    // Nothing featured at all: no featured asks.
    const TaskExampleCatalog plain = TaskExampleCatalog::decode(catalogueOf({example("a"), example("b")}));
    EXPECT_TRUE(TaskExampleCatalog::featuredExamples(plain.examples).isEmpty());
}

// No path, a missing file and a folder all end in the empty catalogue, so callers need no error
// handling of their own.
TEST(TaskExampleCatalog, NoReadableFileMeansAnEmptyCatalogue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(TaskExampleCatalog::load(std::nullopt), TaskExampleCatalog::empty());
    EXPECT_EQ(TaskExampleCatalog::load(dir.filePath(QStringLiteral("missing.json"))), TaskExampleCatalog::empty());
    EXPECT_EQ(TaskExampleCatalog::load(dir.path()), TaskExampleCatalog::empty()); // a folder, not a file
}

TEST(TaskExampleCatalog, TheShippedCatalogueLoadsOnceAndFeaturesDesktopAsks)
{
    // Two first callers at once get the one catalogue.
    const TaskExampleCatalog *seen[2] = {nullptr, nullptr};
    // Each thread writes its own slot, and the slots are read only after the join, so the test
    // adds no data race to the one it is probing.
    std::thread other([&] { seen[0] = &TaskExampleCatalog::shared(); });
    seen[1] = &TaskExampleCatalog::shared();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);

    // Without the resource, `shared` and `load` would both be empty and the comparison below would
    // pass without showing anything.
    ASSERT_TRUE(TaskExampleCatalog::resourceURL().has_value());
    const TaskExampleCatalog &shipped = TaskExampleCatalog::shared();
    EXPECT_EQ(shipped, TaskExampleCatalog::load(TaskExampleCatalog::resourceURL()));
    ASSERT_FALSE(shipped.examples.isEmpty());
    QSet<QString> categoryIds;
    for (const TaskExampleCategory &category : shipped.categories)
        categoryIds.insert(category.id);
    QSet<QString> exampleIds;
    for (const TaskExample &e : shipped.examples) {
        SCOPED_TRACE(e.id.toStdString());
        // Decoding accepts a category that is not listed, so the shipped file is held to that rule
        // here.
        EXPECT_TRUE(categoryIds.contains(e.category));
        // Repeated ids are not a decoding fault either; each id is looked up before it is
        // inserted, so a second use fails under that example's trace.
        EXPECT_FALSE(exampleIds.contains(e.id));
        exampleIds.insert(e.id);
        EXPECT_FALSE(e.ask.trimmed().isEmpty());
    }
    QStringList featured;
    for (const TaskExample &e : TaskExampleCatalog::featuredExamples(shipped.examples))
        featured.append(e.ask);
    // Rules out that the next comparison passes merely because both lists are empty.
    EXPECT_FALSE(featured.isEmpty());
    EXPECT_EQ(TaskExampleCatalog::featuredAsks(), featured);
}

TEST(TaskExampleCatalog, InstallingHandsTheCatalogueToTheTryOneList)
{
    // Something else installed first, so the install is seen to replace it.
    TryOneListModel::installExamples([] { return QStringList{QStringLiteral("stand-in")}; });
    installTaskExampleCatalog();
    TryOneListModel model;
    EXPECT_EQ(model.asks(), TaskExampleCatalog::featuredAsks());
    EXPECT_FALSE(model.asks().contains(QStringLiteral("stand-in")));
    // The examples are installed through a static function and outlast this model, so the source
    // is replaced with null to keep it out of later tests.
    TryOneListModel::installExamples(nullptr);
}

} // namespace

}  // namespace TaskExampleCatalogTests
