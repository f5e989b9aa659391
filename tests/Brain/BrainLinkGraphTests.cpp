// The link graph: what a document's text yields as edges, how link targets
// are normalised and resolved, and how edges are written and resolved in
// an index.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainLinkGraph.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace BrainLinkGraphTests {

namespace {

using BrainRecords::EdgeDraft;
using BrainRecords::GraphDocument;

// The non-folder drafts of a text, sorted for comparison.
QList<EdgeDraft> linkDrafts(const QString &relativePath, const QString &text)
{
    QList<EdgeDraft> drafts;
    for (const EdgeDraft &draft : BrainLinkGraph::edgeDrafts(relativePath, text)) {
        if (draft.kind != QLatin1String("folder"))
            drafts.append(draft);
    }
    // The comparison should not depend on the order in which the extractor finds things, so both
    // sides are sorted by the same three fields.
    std::sort(drafts.begin(), drafts.end(), [](const EdgeDraft &a, const EdgeDraft &b) {
        return std::tie(a.kind, a.target, a.label) < std::tie(b.kind, b.target, b.label);
    });
    return drafts;
}

EdgeDraft wiki(const QString &key, const QString &label) { return {"wikilink", "wiki:" + key, label, 1.0}; }
EdgeDraft md(const QString &path, const QString &label) { return {"mdlink", "path:" + path, label, 0.9}; }
EdgeDraft tag(const QString &key, const QString &label) { return {"tag", "tag:" + key, label, 0.5}; }

struct ExtractionCase
{
    // Printed when a case fails, as the parameter index alone would not say which text it was.
    const char *name;
    QString path;
    QString text;
    QList<EdgeDraft> drafts;
};

class EdgeExtractionTest : public ::testing::TestWithParam<ExtractionCase>
{
};

TEST_P(EdgeExtractionTest, ExtractsTheEdgesOfAText)
{
    const ExtractionCase &c = GetParam();
    QList<EdgeDraft> expected = c.drafts;
    std::sort(expected.begin(), expected.end(), [](const EdgeDraft &a, const EdgeDraft &b) {
        return std::tie(a.kind, a.target, a.label) < std::tie(b.kind, b.target, b.label);
    });
    // Whole lists are compared, so a draft too many fails just like a missing one.
    const QList<EdgeDraft> found = linkDrafts(c.path, c.text);
    EXPECT_EQ(found, expected) << c.name;
}

// Keys are lower-cased and composed while labels keep their spelling: e plus a combining accent
// becomes é in the key only. An alias and a heading are cut from a wikilink, but a ^block part
// stays, and each backslash becomes a slash without merging. Markdown keys lose query and
// fragment, and a bad percent sequence is taken literally. A tag has to start with a letter and
// must not follow a letter, digit or underscore. Front matter items may be quoted or carry a #,
// and an empty item yields no tag.
INSTANTIATE_TEST_SUITE_P(
    Texts, EdgeExtractionTest,
    ::testing::Values(
        ExtractionCase{"wiki alias and heading", "a.md", "See [[Project Plan#Goals|the plan]].",
                       {wiki("project plan", "Project Plan")}},
        ExtractionCase{"wiki block and blanks", "a.md", "[[  Note ^block ]] [[ | alias]]",
                       {wiki("note ^block", "Note ^block")}},
        ExtractionCase{"wiki backslashes", "a.md", "[[Folder\\\\Note]]", {wiki("folder//note", "Folder\\\\Note")}},
        ExtractionCase{"wiki composed key", "a.md", QString::fromUtf8("[[Cafe\xCC\x81]]"),
                       {wiki(QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("Cafe\xCC\x81"))}},
        ExtractionCase{"markdown relative", "notes/a.md", "[plan](../plans/Plan.md#top)", {md("plans/plan.md", "../plans/Plan.md#top")}},
        ExtractionCase{"markdown angle brackets", "notes/a.md", "[x](<My Plan.md>)", {md("notes/my plan.md", "My Plan.md")}},
        ExtractionCase{"markdown percent encoded", "a.md", "[x](My%20Plan.md?v=1)", {md("my plan.md", "My Plan.md?v=1")}},
        ExtractionCase{"markdown bad percent", "a.md", "[x](100%.md)", {md("100%.md", "100%.md")}},
        ExtractionCase{"image link", "a.md", "![diagram](img/d.png)", {md("img/d.png", "img/d.png")}},
        ExtractionCase{"markdown skipped", "a.md",
                       "[a](#here) [b](/abs.md) [c](https://x.org/a) [d](MAILTO:me@x.org) [e](../up.md) [f](?q)",
                       // An anchor still reads as a tag: tags are found anywhere.
                       {tag("here", "#here")}},
        ExtractionCase{"markdown other scheme", "a.md", "[a](obsidian:open)", {md("obsidian:open", "obsidian:open")}},
        ExtractionCase{"tags", "a.md", "#Work and #deep/focus-1 but not a#b, _#c, 9#d or #1x",
                       {tag("work", "#Work"), tag("deep/focus-1", "#deep/focus-1")}},
        ExtractionCase{"tag after punctuation", "a.md", "(#idea) [#todo]", {tag("idea", "#idea"), tag("todo", "#todo")}},
        ExtractionCase{"front matter list", "a.md", "---\ntitle: x\ntags:\n  - alpha\n  - \"#Beta\"\n-\nother: y\n- gamma\n---\n",
                       // The quoted item also holds an inline tag.
                       {tag("alpha", "#alpha"), tag("beta", "#\"#Beta\""), tag("beta", "#Beta")}},
        ExtractionCase{"front matter inline", "a.md", "---\r\nTags: [one, #two, ]\r\n...\r\ntag: three\n",
                       {tag("one", "#one"), tag("two", "#two")}},
        ExtractionCase{"no front matter", "a.md", "\n---\ntags: one\n---\n", {}}));

TEST(EdgeDrafts, EveryDocumentHasOneFolderEdge)
{
    auto folderOf = [](const QString &path) {
        for (const EdgeDraft &draft : BrainLinkGraph::edgeDrafts(path, QString())) {
            if (draft.kind == QLatin1String("folder"))
                return draft;
        }
        // Without a folder edge an empty draft comes back, which matches neither expected value
        // below.
        return EdgeDraft{};
    };
    // A document at the top has no folder name, so the key is "." and the label "Root".
    EXPECT_EQ(folderOf("top.md"), (EdgeDraft{"folder", "folder:.", "Root", 0.2}));
    // The edge names the full parent path once; there is no extra edge for "Projects" alone. Only
    // the key is lower-cased.
    EXPECT_EQ(folderOf("Projects/Q3/plan.md"), (EdgeDraft{"folder", "folder:projects/q3", "Projects/Q3", 0.2}));
    EXPECT_EQ(BrainLinkGraph::edgeDrafts("top.md", QString()).size(), 1);
}

TEST(EdgeDrafts, TwoSpellingsOfOneTargetAreTwoDraftsButOneRow)
{
    const QList<EdgeDraft> drafts = BrainLinkGraph::orderedEdgeDrafts("a.md", "[[Note]] then [[note]]");
    // The two links must come first and in text order, because the first label is the one that
    // ends up in the index row. Drafts after them are not checked here, hence the lower bound on
    // the size.
    ASSERT_GE(drafts.size(), 2);
    EXPECT_EQ(drafts[0], wiki("note", "Note"));
    EXPECT_EQ(drafts[1], wiki("note", "note"));
}

struct PathCase
{
    QString destination;
    QString from;
    // No value means that the destination does not lead to a file inside the folder.
    std::optional<QString> path;
};

class MarkdownLinkPathTest : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(MarkdownLinkPathTest, NormalisesDestinationsWithinTheFolder)
{
    const PathCase &c = GetParam();
    EXPECT_EQ(BrainLinkGraph::markdownLinkPath(c.destination, c.from), c.path) << c.destination.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, MarkdownLinkPathTest,
    ::testing::Values(PathCase{"Plan.md", "", "plan.md"}, PathCase{"./a/./B.md", "x/y.md", "x/a/b.md"},
                      PathCase{"..\\\\up.md", "x/y.md", "up.md"}, PathCase{"../../up.md", "x/y.md", std::nullopt},
                      PathCase{"#anchor", "a.md", std::nullopt}, PathCase{"/etc/passwd", "a.md", std::nullopt},
                      PathCase{"ftp://host/file", "a.md", std::nullopt}, PathCase{"Mailto:x@y", "a.md", std::nullopt},
                      PathCase{"  %20 ", "a.md", std::nullopt}, PathCase{"?only", "a.md", std::nullopt},
                      PathCase{"a.md#h?x", "", "a.md"}, PathCase{"dir/..", "", std::nullopt}));

TEST(FrontMatter, ReadsTagsOnlyFromTheOpeningBlock)
{
    // The second fence ends the block, so the tags line after it is plain text.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("---\ntags: [a, b]\n---\ntags: c"), (QStringList{"a", "b"}));
    // Blanks around the fence are allowed, and the block counts although nothing closes it. A dash
    // followed only by blanks gives an empty string, not a skipped item.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("  ---  \ntags:\n- x\n-   \n"), (QStringList{"x", ""}));
    // Other text after the dashes means that this is no fence, so there is no block to read.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("--- x\ntags: a\n"), QStringList());
    // A list item only counts right after a bare tags key.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("---\naliases:\n- x\ntags: a, b\n- c\n"), (QStringList{"a", "b"}));
    // Every line-break character ends a line; CR LF leaves an empty line
    // between its halves, which ends a list.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags(QStringLiteral("---\u2028tags:\u0085- p\x0B- q\x0Ctags: r\u2029...\ntags: s")),
              (QStringList{"p", "q", "r"}));
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("---\r\ntags:\r\n- a\r\n"), QStringList());
    // The end of the text also ends the last item and the block.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("---\ntags:\n- a"), (QStringList{"a"}));
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("---"), QStringList());
    EXPECT_EQ(BrainLinkGraph::frontMatterTags(""), QStringList());
    // The fence must be on the very first line; one empty line before it is enough to turn the
    // block into ordinary text.
    EXPECT_EQ(BrainLinkGraph::frontMatterTags("\n---\ntags: a\n"), QStringList());
}

TEST(FolderDistance, CountsStepsThroughTheSharedFolder)
{
    const GraphDocument root{1, "a.md"};
    const GraphDocument inX{2, "X/b.md"};
    const GraphDocument inXY{3, "x/y/c.md"};
    const GraphDocument inZ{4, "z/d.md"};
    EXPECT_EQ(BrainLinkGraph::folderDistance(root, root), 0);
    // The folders X and x count as the same, so the only step is the one down into y.
    EXPECT_EQ(BrainLinkGraph::folderDistance(inX, inXY), 1);
    // The two share only the top folder: two steps up from x/y and one down into z make 3.
    EXPECT_EQ(BrainLinkGraph::folderDistance(inXY, inZ), 3);
    EXPECT_EQ(BrainLinkGraph::folderDistance(inX, inZ), 2);
    EXPECT_EQ(BrainLinkGraph::folderDistance(root, inXY), 2);
}

TEST(ResolveWikiTarget, FindsByStemThenByBaseAndPrefersTheNearestThenTheFirstPath)
{
    // Ids 4 and 5 run against the order of their paths, so the tie case can tell path order from
    // list order.
    const QList<GraphDocument> documents{
        {1, "Archive/Note.md"}, {2, "Work/Note.md"}, {3, "Work/Deep/Other.md"}, {4, "b/Tie.md"}, {5, "a/Tie.md"},
        {6, "notes/report.v2.md"}};
    const GraphDocument fromWork{10, "Work/today.md"};
    const GraphDocument fromRoot{11, "today.md"};
    auto resolved = [&](const QString &target, const GraphDocument &from) {
        const auto found = BrainLinkGraph::resolveWikiTarget(target, from, documents);
        // Stands for "not found", as no document in the list has the id 0.
        return found ? found->id : 0;
    };
    // Work/Note.md is in the same folder, distance 0, while Archive/Note.md is two steps away.
    // From the top folder both are one step away, so the path order decides in the next check.
    EXPECT_EQ(resolved("wiki:note", fromWork), 2);         // nearest folder wins
    EXPECT_EQ(resolved("wiki:note", fromRoot), 1);         // equal distance: first path in order
    EXPECT_EQ(resolved("wiki:archive/note", fromWork), 1); // a folder in the name narrows it
    EXPECT_EQ(resolved("wiki:note.md", fromWork), 2);      // an extension in the name is dropped
    EXPECT_EQ(resolved("wiki:tie", fromRoot), 5);          // tie broken by path order, not document order
    EXPECT_EQ(resolved("wiki:elsewhere/other", fromRoot), 3); // by base when no stem matches
    // Only the last extension is dropped on both sides, so "report.v2" still has its dot when the
    // names are compared.
    EXPECT_EQ(resolved("wiki:report.v2.md", fromRoot), 6);
    EXPECT_EQ(resolved("wiki:missing", fromRoot), 0);
    // Stems match whole components only; the base still finds the note.
    EXPECT_EQ(resolved("wiki:ork/note", fromWork), 2);
}

TEST(ResolvePathTarget, FindsTheExactPathOrAddsTheExtension)
{
    // The three paths differ only in case and extension, so each check below shows which of these
    // rules picked the document.
    const QList<GraphDocument> documents{{1, "Notes/Plan.md"}, {2, "notes/plan.txt"}, {3, "notes/plan"}};
    auto resolved = [&](const QString &target) {
        const auto found = BrainLinkGraph::resolvePathTarget(target, documents);
        return found ? found->id : 0;
    };
    EXPECT_EQ(resolved("path:notes/plan.txt"), 2);
    // An exact path wins over one that needs an extension, even though Notes/Plan.md comes earlier
    // in the list.
    EXPECT_EQ(resolved("path:notes/plan"), 3);
    // A target with an extension of its own is not retried with another one.
    EXPECT_EQ(resolved("path:notes/plan.pdf"), 0);
    // With no exact match left, ".md" is added and case is ignored, which finds Notes/Plan.md and
    // not the text file.
    EXPECT_EQ(BrainLinkGraph::resolvePathTarget("path:notes/plan", {{1, "Notes/Plan.md"}, {2, "notes/plan.txt"}})->id, 1);
}

// Gives each test an empty index in a folder of its own, with helpers that insert bare documents
// and read back edges. All of them use the one connection in m_db.
class LinkGraphIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_db = BrainDatabase::open(m_folder.filePath(QStringLiteral("index")));
    }

    qint64 addDocument(const QString &relpath)
    {
        // The link graph needs only the id and the path, so the other columns get filler values.
        BrainDatabase::Statement insert =
            m_db->prepare("INSERT INTO documents(relpath, mtime, file_size, content_hash, title, indexed_at)\n"
                          "VALUES (?, 0, 0, '', '', 0)");
        insert.bindText(1, relpath);
        // The insert has to run before the row id is read. That id belongs to the connection, so
        // no other insert may come between.
        insert.finish();
        return count("SELECT last_insert_rowid()");
    }

    qint64 count(const char *sql)
    {
        BrainDatabase::Statement statement = m_db->prepare(sql);
        // A query without a row gives -1, which cannot be mistaken for a real count.
        return statement.step() ? statement.integer(0) : -1;
    }

    // Gives no value both for an edge that is unresolved and for one that does not exist. It reads
    // only the first matching row, so a test should use each target once.
    std::optional<qint64> toDocOf(const QString &target)
    {
        BrainDatabase::Statement statement = m_db->prepare("SELECT to_doc FROM edges WHERE target = ?");
        statement.bindText(1, target);
        if (!statement.step() || statement.isNull(0))
            return std::nullopt;
        return statement.integer(0);
    }

    // Declared before the database so that it is destroyed after it; the folder must not be
    // removed while the index is open.
    QTemporaryDir m_folder;
    std::unique_ptr<BrainDatabase> m_db;
};

TEST_F(LinkGraphIndexTest, WritesOneRowPerTargetAndReplacesThemOnRewrite)
{
    const qint64 id = addDocument("notes/a.md");
    BrainLinkGraph::writeEdges(*m_db, id, "notes/a.md", "[[Note]] [[note]] [b](b.md) #tag");
    // Both spellings of the note share one row; the others are the Markdown link, the tag and the
    // folder edge. The row keeps the first label, "Note".
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE kind = 'wikilink' AND label = 'Note'"), 1);
    // Writing stores targets by name only. Pointing them at documents is left to resolveLinks,
    // which can run once after many writes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE to_doc IS NOT NULL"), 0);

    // Rewriting first has to clear the document's old edges, or links removed from the text would
    // stay. The folder edge remains because it comes from the path.
    BrainLinkGraph::writeEdges(*m_db, id, "notes/a.md", "nothing here");
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE kind = 'folder' AND target = 'folder:notes'"), 1);
}

TEST_F(LinkGraphIndexTest, ResolvesLinksAfreshEveryTime)
{
    const qint64 a = addDocument("notes/a.md");
    // The edges are written before their targets exist. "../c" in notes/a.md is stored as "path:c"
    // and later needs the added extension to find c.md.
    BrainLinkGraph::writeEdges(*m_db, a, "notes/a.md", "[[B]] [c](../c) [[Self|me]] #t [[Missing]]");
    const qint64 self = addDocument("Self.md");
    BrainLinkGraph::resolveLinks(*m_db);
    EXPECT_EQ(toDocOf("wiki:b"), std::nullopt);
    EXPECT_EQ(toDocOf("wiki:self"), self);

    const qint64 b = addDocument("notes/B.md");
    const qint64 c = addDocument("c.md");
    // The text of a.md is not written again, so new notes are found from the stored targets alone.
    BrainLinkGraph::resolveLinks(*m_db);
    EXPECT_EQ(toDocOf("wiki:b"), b);
    EXPECT_EQ(toDocOf("path:c"), c);
    EXPECT_EQ(toDocOf("wiki:missing"), std::nullopt);
    // Tags and folders name no document, so the resolver has to leave their to_doc empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE kind IN ('tag', 'folder') AND to_doc IS NOT NULL"), 0);

    m_db->execute("DELETE FROM documents WHERE relpath = 'c.md'");
    BrainLinkGraph::resolveLinks(*m_db);
    // An answer from an earlier pass must not outlive the document it pointed to.
    EXPECT_EQ(toDocOf("path:c"), std::nullopt);

    // A link follows the best note of each pass, also away from a note that
    // is still there, and lets go when none fits any more.
    const qint64 d = addDocument("notes/d.md");
    BrainLinkGraph::writeEdges(*m_db, d, "notes/d.md", "[[Near]]");
    // Two steps away from notes/d.md, so this note is chosen only while notes/Near.md, in the same
    // folder, is not available.
    const qint64 far = addDocument("far/Near.md");
    struct Step
    {
        const char *change;
        std::optional<qint64> resolved;
    };
    const qint64 near = addDocument("notes/Near.md");
    // The link starts at the near note, falls back to the far one after a rename, returns when the
    // name is restored, and falls back again when the near note moves away. Once the far note is
    // renamed too, nothing fits and the link is empty.
    for (const Step &step : {Step{"", near},
                             Step{"UPDATE documents SET relpath = 'notes/Elsewhere.md' WHERE relpath = 'notes/Near.md'", far},
                             Step{"UPDATE documents SET relpath = 'notes/Near.md' WHERE relpath = 'notes/Elsewhere.md'", near},
                             Step{"UPDATE documents SET relpath = 'x/a.md' WHERE relpath = 'notes/Near.md'", far},
                             Step{"UPDATE documents SET relpath = 'far/Gone.md' WHERE relpath = 'far/Near.md'", std::nullopt}}) {
        // The first step has no statement and checks the state as it was set up.
        if (*step.change)
            m_db->execute(step.change);
        BrainLinkGraph::resolveLinks(*m_db);
        EXPECT_EQ(toDocOf("wiki:near"), step.resolved) << step.change;
        EXPECT_EQ(toDocOf("wiki:b"), b) << "the other links stay";
    }
}

// Many links changing at once over several passes: every link ends where
// the resolvers, asked one link at a time, say it should.
TEST_F(LinkGraphIndexTest, EveryLinkOfEveryPassEndsWhereItsResolverPoints)
{
    // A fixed seed keeps the run repeatable, so a failing pass can be looked at again.
    std::mt19937 rng(51);
    const QStringList folders{"", "notes", "notes/deep", "far", "far/away"};
    const auto pathOf = [&](int n) {
        const QString folder = folders.at(int(rng() % folders.size()));
        return (folder.isEmpty() ? QString() : folder + u'/') + QStringLiteral("Note %1.md").arg(n);
    };
    QList<qint64> ids;
    // The notes are numbered 0 to 59 while links name 0 to 89, so about a third of the linked
    // numbers have no note at first. Each number is used once, so no two paths collide.
    for (int n = 0; n < 60; ++n) {
        const QString path = pathOf(n);
        const qint64 id = addDocument(path);
        ids.append(id);
        QString text;
        for (int link = 0; link < 6; ++link) {
            const int other = int(rng() % 90); // some name notes that do not exist yet
            text += rng() % 2 ? QStringLiteral("[[Note %1]] ").arg(other)
                              : QStringLiteral("[x](/%1/Note%20%2.md) ").arg(folders.at(1 + int(rng() % 4))).arg(other);
        }
        BrainLinkGraph::writeEdges(*m_db, id, path, text);
    }
    const auto expectEveryLinkResolved = [&](int pass) {
        // Read anew for each pass, because paths change between passes and the expected answer has
        // to come from the current ones.
        const QList<GraphDocument> documents = m_db->graphDocuments();
        BrainDatabase::Statement links =
            m_db->prepare("SELECT e.kind, e.target, e.to_doc, d.id, d.relpath FROM edges e JOIN documents d ON d.id = e.from_doc\n"
                          "WHERE e.kind IN ('wikilink', 'mdlink')");
        int seen = 0;
        int resolved = 0;
        while (links.step()) {
            ++seen;
            // The source document matters for wikilinks, where the nearest note wins. Path targets
            // were already made relative to the source when they were written.
            const GraphDocument from{links.integer(3), links.text(4)};
            const std::optional<GraphDocument> expected = links.text(0) == QLatin1String("wikilink")
                                                              ? BrainLinkGraph::resolveWikiTarget(links.text(1), from, documents)
                                                              : BrainLinkGraph::resolvePathTarget(links.text(1), documents);
            // An empty column has to be told apart from an id before it is compared, so it is
            // mapped to no value here.
            const std::optional<qint64> stored = links.isNull(2) ? std::nullopt : std::optional<qint64>(links.integer(2));
            EXPECT_EQ(stored, expected ? std::optional<qint64>(expected->id) : std::nullopt)
                << "pass " << pass << ": " << qPrintable(links.text(1));
            resolved += stored ? 1 : 0;
        }
        // An empty result set would make every comparison above pass unseen.
        EXPECT_GT(seen, 0);
        return resolved;
    };
    int everResolved = 0;
    for (int pass = 0; pass < 8; ++pass) {
        BrainLinkGraph::resolveLinks(*m_db);
        everResolved += expectEveryLinkResolved(pass);
        // Between passes notes move, vanish and appear, so that links both
        // find and lose their targets.
        for (int change = 0; change < 12; ++change) {
            // The same note may be picked more than once in a pass, and the resolver sees only
            // where it ended up.
            const qint64 id = ids.at(int(rng() % ids.size()));
            BrainDatabase::Statement move = m_db->prepare("UPDATE documents SET relpath = ? WHERE id = ?");
            // The new number is drawn at random, so a note can take over a name that links already
            // use. In about one of four moves ".old" is added, which gives the note a different
            // stem and takes it away from links to the plain name.
            move.bindText(1, pathOf(int(rng() % 90)) + (rng() % 4 == 0 ? QStringLiteral(".old") : QString()));
            move.bindInteger(2, id);
            try {
                move.finish();
            } catch (const BrainError &) {
                // two notes cannot share a path; this move is skipped
            }
        }
        // Numbers from 100 up are outside the range used by links and moves, so this insert cannot
        // hit a taken path. Once in the list, the note can be moved to a linked name in a later
        // pass.
        ids.append(addDocument(pathOf(100 + pass)));
    }
    // Shows that the passes compared real targets and not just empty values on both sides.
    EXPECT_GT(everResolved, 0);
}

TEST_F(LinkGraphIndexTest, WritingToAClosedIndexFails)
{
    // After closing, both entry points have to report the failure as a BrainError; returning
    // quietly would let the caller believe that the edges were stored.
    m_db->close();
    EXPECT_THROW(BrainLinkGraph::writeEdges(*m_db, 1, "a.md", "[[x]]"), BrainError);
    EXPECT_THROW(BrainLinkGraph::resolveLinks(*m_db), BrainError);
}

} // namespace

}  // namespace BrainLinkGraphTests
