// The onboarding copy: decoding, the placeholders, the sections, and the
// empty copy that stands in for a copy that cannot be used.
#include "oru/Onboarding/LearnCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace LearnCopyTests {

namespace {

// The JSON keys whose values are lists of section paragraphs. Together with version and firstRun
// they are the keys copyOf writes, and the refusal test below takes each of those away in turn, so
// a new key in the copy needs an entry here or in copyOf and a row there.
const char *const kListKeys[] = {"doIt", "orusWork", "theCost", "yourData", "tips"};

// A complete copy whose every text is `text`: one paragraph per section and
// one first-run step.
Json::Value copyOf(const QString &text)
{
    Json::Value obj = Json::Value::object();
    // A number other than 0, because 0 is the version of the empty copy and a test could not tell
    // the two apart.
    obj["version"] = 7;
    for (const char *key : kListKeys)
        obj[key] = Json::fromStringList({text});
    // Title and text carry the same words as the sections, so one expected value serves for every
    // text of the decoded copy.
    Json::Value step = Json::Value::object();
    step["title"] = Json::fromQString(text);
    step["text"] = Json::fromQString(text);
    obj["firstRun"] = Json::Value::array({step});
    return obj;
}

// Every text of the copy, section paragraphs and both texts of each step.
QStringList allTexts(const LearnCopy &copy)
{
    // Paragraphs are reached through sections() rather than the fields, so a section left out
    // there shows up as a wrong count of texts.
    QStringList texts;
    for (const LearnCopy::Section &section : copy.sections())
        texts += section.texts;
    for (const LearnCopy::Step &step : copy.firstRun)
        texts << step.title << step.text;
    return texts;
}

// The shipped copy as it is stored, with its placeholders still unfilled. The call to shared() has
// to come before the file is opened. If opening fails the test is marked failed but goes on, and
// the caller gets an empty array, which it has to check for.
QByteArray shippedBytes()
{
    LearnCopy::shared(); // registers the resource
    QFile file(LearnCopy::resourcePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Pins the filling order and that placeholders match exactly, case included. In "{devi{tap}ce}"
// there is no whole "{device}" to find, so only the inner "{tap}" is filled, and the "{deviTapce}"
// that results is left alone.
TEST(LearnCopy, FillsEveryTextDeviceFirstThenTap)
{
    const struct { const char *raw, *device, *tap, *filled; } rows[] = {
        {"Use {device} Settings", "Mac", "Click", "Use Mac Settings"},
        {"{tap} Allow", "Mac", "Click", "Click Allow"},
        {"{Device} and {TAP} stay", "Mac", "Click", "{Device} and {TAP} stay"},
        {"{device}{device} {tap}{tap}", "computer", "Click", "computercomputer ClickClick"},
        {"{{device}} { device } {devi{tap}ce}", "Mac", "Tap", "{Mac} { device } {deviTapce}"},
        {"a word from {device}", "{tap}", "Click", "a word from Click"}, // the device word is filled again
        {"a word from {tap}", "Mac", "{device}", "a word from {device}"}, // but never the tap word
        {"no placeholders {} here", "Mac", "Click", "no placeholders {} here"},
        {"", "Mac", "Click", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.raw);
        const LearnCopy copy = LearnCopy::load(Json::write(copyOf(QString::fromUtf8(r.raw))),
                                               QString::fromUtf8(r.device), QString::fromUtf8(r.tap));
        const QStringList texts = allTexts(copy);
        // Five sections of one paragraph plus the title and text of one step. Without this stop an
        // empty list would pass the loop below with nothing compared.
        ASSERT_EQ(texts.size(), 7);
        for (const QString &text : texts)
            EXPECT_EQ(text, QString::fromUtf8(r.filled));
        EXPECT_EQ(copy.version, 7);
    }
}

// A round trip through toJson and load. The texts hold no placeholders, since filling them would
// make the loaded copy differ from the original. The lists have different lengths, and theCost is
// empty to show that an empty list is accepted where a missing key is not.
TEST(LearnCopy, KeepsOrderAndVersionAndIgnoresUnknownKeys)
{
    LearnCopy original;
    original.version = 42;
    original.doIt = {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    original.orusWork = {QStringLiteral("work")};
    original.theCost = {};
    original.yourData = {QStringLiteral("data one"), QStringLiteral("data two")};
    original.tips = {QStringLiteral("tip")};
    original.firstRun = {{QStringLiteral("One"), QStringLiteral("uno")}, {QStringLiteral("Two"), QStringLiteral("dos")}};

    Json::Value json = original.toJson();
    // One unknown key at the top level and one inside a step, as the two are decoded from
    // different objects.
    json["somethingNew"] = "ignored";
    json["firstRun"][0]["symbol"] = "ignored too";
    EXPECT_EQ(LearnCopy::load(Json::write(json), QStringLiteral("Mac"), QStringLiteral("Click")), original);
}

// load throws instead of returning part of a copy, and the error's key path names the spot that
// failed, with list positions counted from 0: in ["a", 2] under theCost the number is the second
// item, so the path is "theCost[1]".
TEST(LearnCopy, RefusesACopyMissingAKeyOrHoldingTheWrongType)
{
    const Json::Value good = copyOf(QStringLiteral("text"));
    // Both helpers change a copy of good, so no row sees the damage done for another.
    const auto without = [&](const char *key) {
        Json::Value v = good;
        v.erase(key);
        return v;
    };
    const auto with = [&](const char *key, Json::Value value) {
        Json::Value v = good;
        v[key] = std::move(value);
        return v;
    };
    // A value that should have been an object is reported at a key looked up inside it: a step
    // that is plain text gives "firstRun[0].title", and a list at the top gives "version".
    const struct { const char *name; Json::Value json; const char *keyPath; } rows[] = {
        {"no version", without("version"), "version"},
        {"no doIt", without("doIt"), "doIt"},
        {"no orusWork", without("orusWork"), "orusWork"},
        {"no theCost", without("theCost"), "theCost"},
        {"no yourData", without("yourData"), "yourData"},
        {"no tips", without("tips"), "tips"},
        {"no firstRun", without("firstRun"), "firstRun"},
        {"null tips", with("tips", nullptr), "tips"},
        {"version as text", with("version", "1"), "version"},
        {"fractional version", with("version", 1.5), "version"},
        {"section as text", with("doIt", "one paragraph"), "doIt"},
        {"number in a section", with("theCost", Json::Value::array({"a", 2})), "theCost[1]"},
        {"step without text", with("firstRun", Json::Value::array({Json::Value{{"title", "t"}}})), "firstRun[0].text"},
        {"step with a numeric title",
         with("firstRun", Json::Value::array({Json::Value{{"title", "t"}, {"text", "x"}},
                                              Json::Value{{"title", 3}, {"text", "x"}}})),
         "firstRun[1].title"},
        {"step that is a text", with("firstRun", Json::Value::array({"step"})), "firstRun[0].title"},
        {"a list, not an object", Json::Value::array({good}), "version"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            LearnCopy::load(Json::write(r.json), QStringLiteral("Mac"), QStringLiteral("Click"));
            // Reached only when load returned normally, which means the damaged copy was accepted.
            ADD_FAILURE() << "decoded";
        } catch (const Json::TypeError &e) {
            EXPECT_EQ(e.keyPath(), r.keyPath);
        }
    }
    // Bytes that are not whole JSON raise a different error type from JSON of the wrong shape, and
    // empty input counts as the former.
    EXPECT_THROW(LearnCopy::load(QByteArray("{\"version\": 1,"), QStringLiteral("Mac"), QStringLiteral("Click")),
                 Json::ParseError);
    EXPECT_THROW(LearnCopy::load(QByteArray(), QStringLiteral("Mac"), QStringLiteral("Click")), Json::ParseError);
}

// Whatever is wrong with the file, the result is the whole empty copy, never
// a copy with some sections filled.
TEST(LearnCopy, AFileThatCannotBeUsedGivesTheEmptyCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when the helper returns, so its bytes are written out before loadFile
    // opens the path.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    Json::Value noTips = copyOf(QStringLiteral("text"));
    noTips.erase("tips");
    const QString unreadable = write("unreadable.json", Json::write(copyOf(QStringLiteral("text"))));
    // The owner keeps only the right to write, so this must follow the writing of the content.
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    // Where permissions do not stop the read, the file would load as a full copy, so its row falls
    // back to a missing path and still expects the empty copy.
    const bool canStillRead = QFile(unreadable).open(QIODevice::ReadOnly); // true when run as root

    const struct { const char *name; QString path; } rows[] = {
        {"missing file", dir.filePath(QStringLiteral("absent.json"))},
        {"a folder", dir.path()},
        {"empty file", write("empty.json", {})},
        {"not JSON", write("garbage.json", "learn copy")},
        {"not UTF-8", write("latin1.json", "{\"version\": 1, \"doIt\": [\"caf\xE9\"]}")},
        {"tips missing", write("no-tips.json", Json::write(noTips))},
        {"cut short", write("short.json", Json::write(copyOf(QStringLiteral("text"))).chopped(3))},
        {"unreadable", canStillRead ? dir.filePath(QStringLiteral("absent.json")) : unreadable},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const LearnCopy copy = LearnCopy::loadFile(r.path, QStringLiteral("Mac"), QStringLiteral("Click"));
        EXPECT_EQ(copy, LearnCopy{});
        EXPECT_EQ(copy.version, 0);
        EXPECT_TRUE(copy.firstRun.isEmpty());
        const QList<LearnCopy::Section> sections = copy.sections();
        // The empty copy still lists its five titled sections; only their paragraphs are gone.
        ASSERT_EQ(sections.size(), 5);
        for (const LearnCopy::Section &section : sections)
            EXPECT_TRUE(section.texts.isEmpty()) << section.title.toStdString();
    }
    // The same file with its tips is a full copy.
    const QString whole = write("whole.json", Json::write(copyOf(QStringLiteral("{tap} here"))));
    // Shows that the missing tips alone spoiled the earlier row, and that loadFile fills
    // placeholders too.
    EXPECT_EQ(LearnCopy::loadFile(whole, QStringLiteral("Mac"), QStringLiteral("Click")).tips,
              QStringList{QStringLiteral("Click here")});
}

// yourData is left empty to show that a section without paragraphs keeps its place and title. The
// bytes E2 80 99 are the curly apostrophe in UTF-8, so a straight one in the title would not
// compare equal.
TEST(LearnCopy, SectionsInTheirOrderWithoutTheFirstRunSteps)
{
    LearnCopy copy;
    copy.doIt = {QStringLiteral("d")};
    copy.orusWork = {QStringLiteral("o1"), QStringLiteral("o2")};
    copy.theCost = {QStringLiteral("c")};
    copy.yourData = {};
    copy.tips = {QStringLiteral("t")};
    copy.firstRun = {{QStringLiteral("step"), QStringLiteral("not a section")}};
    const QList<LearnCopy::Section> expected = {
        {QStringLiteral("Do it"), copy.doIt},
        {QString::fromUtf8("Oru\xE2\x80\x99s work"), copy.orusWork},
        {QStringLiteral("The cost"), copy.theCost},
        {QStringLiteral("Your data"), copy.yourData},
        {QStringLiteral("Tips"), copy.tips},
    };
    EXPECT_EQ(copy.sections(), expected);
}

// The shipped copy is a full copy, written with placeholders, and this
// desktop's words are in it.
TEST(LearnCopy, ShippedCopyIsCompleteAndFilledWithThisDesktopsWords)
{
    EXPECT_EQ(LearnCopy::deviceWord(), QStringLiteral("computer"));
    EXPECT_EQ(LearnCopy::tapWord(), QStringLiteral("Click"));

    const QByteArray raw = shippedBytes();
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_TRUE(raw.contains("{device}"));
    EXPECT_TRUE(raw.contains("{tap}"));

    const LearnCopy &copy = LearnCopy::shared();
    EXPECT_EQ(&copy, &LearnCopy::shared());
    EXPECT_EQ(copy, LearnCopy::load(raw, QStringLiteral("computer"), QStringLiteral("Click")));
    // The copies can differ only if some shipped text uses the device word, so this proves the
    // word reaches the result.
    EXPECT_NE(copy, LearnCopy::load(raw, QStringLiteral("Mac"), QStringLiteral("Click")));
    EXPECT_GE(copy.version, 1);
    // The errand guide gives the first three steps their own symbols.
    EXPECT_EQ(copy.firstRun.size(), 3);
    for (const LearnCopy::Section &section : copy.sections())
        EXPECT_FALSE(section.texts.isEmpty()) << section.title.toStdString();
    for (const QString &text : allTexts(copy)) {
        EXPECT_FALSE(text.trimmed().isEmpty());
        // load leaves unknown or misspelled placeholders such as "{Device}" as they are, and a
        // leftover brace gives them away. The shipped texts therefore cannot use braces for
        // anything else.
        EXPECT_FALSE(text.contains(QLatin1Char('{')) || text.contains(QLatin1Char('}'))) << text.toStdString();
        // Catches a device name written straight into the copy instead of "{device}". The match is
        // on part of a word, so "Machine" would fail as well.
        EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
    }
}

// The first use may come from several threads at once; all of them get the
// one copy.
TEST(LearnCopy, SharedCopyIsOneCopyAcrossThreads)
{
    // Sized before any thread starts, so each thread writes to a slot of its own without a lock
    // and no slot moves.
    std::vector<const LearnCopy *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &LearnCopy::shared(); });
    // All threads must finish before seen is read, and a std::thread destroyed while still
    // joinable ends the program.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::set<const LearnCopy *>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_FALSE(seen.front()->firstRun.isEmpty());
}

} // namespace

}  // namespace LearnCopyTests
