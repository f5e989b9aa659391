// A linked vault as a person keeps one: 5,000 Markdown notes (about 25 MB)
// in twelve languages and several scripts (Latin with accents, Cyrillic,
// Greek, Arabic, Han, Kana and Hangul), with front matter, headings, lists,
// code blocks, wiki links, Markdown links and tags. Each note's file name is
// its title.
//
// The vault is written to a temporary folder and linked through the brain's
// own path: a bookmark, the forced refresh of the entry points on the brain
// queue (scan, index job, link graph), then questions through the retriever
// at the limit a chat turn asks (17). Beside it, in the same run, the
// plainest full-text search of the same files: each file read, cut by the
// same chunker, its chunks inserted into an FTS5 table (one transaction per
// file, the same write-ahead journal), and asked the same questions by bm25.
//
// The questions are note titles, five per language. Reported per side:
// index seconds, index bytes on disk, chunk rows, question p50/p99/max in
// milliseconds, how often the asked note is among the first five notes of
// the answer ("top5") and how often it comes first ("first"); and the
// ratios of the brain to the plain search.
//
// Build in Release; a debug or sanitizer build says nothing about speed.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRetriever.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include <time.h>

namespace {

// ORU_VAULT_NOTES sets another size, for a profile of a smaller vault.
int noteCount()
{
    // Read from the environment once, on the first call; later calls return the same count, so the
    // notes and the question indexes drawn from it agree.
    static const int count = [] {
        bool ok = false;
        const int asked = qEnvironmentVariableIntValue("ORU_VAULT_NOTES", &ok);
        // 120 is ten notes for each of the twelve languages, enough for questionNotes() to pick
        // five different ones; a smaller or unreadable value falls back to the default.
        if (ok && asked >= 120)
            return asked;
        return OruBench::smokeRun() ? 360 : 5000;
    }();
    return count;
}
// Counted in UTF-16 units, so the size in UTF-8 bytes depends on the script: a Cyrillic letter
// takes two bytes, a Han character three.
constexpr qsizetype kNoteSize = 5000; // UTF-16 units of body, roughly
constexpr int kQuestionsPerLanguage = 5;
// Passed to the retriever as its limit; on the plain side it caps the distinct notes in an answer
// and sets the rows read.
constexpr int kLimit = 17;

// Decides which generator makes a language's words and whether they are set apart by spaces.
enum class Script { latin, cyrillic, greek, arabic, han, japanese, hangul };

struct Language
{
    const char *code;
    Script script;
    // Null for the scripts ideographicWord() serves, so alphabeticWord() must not be called for
    // those: it builds string views straight from these pointers.
    const char16_t *consonants; // for the alphabetic scripts
    const char16_t *vowels;
};

// A language is known everywhere by its position here, which is also its position in
// vocabularies(). Each letter must be a single UTF-16 unit, because a word takes one QChar per
// draw.
const Language kLanguages[] = {
    {"en", Script::latin, u"bcdfghklmnprstvwyz", u"aeiou"},
    {"de", Script::latin, u"bdfghklmnprstwzß", u"aeiouäöü"},
    {"fr", Script::latin, u"bcdfglmnprstvç", u"aeiouéèêà"},
    {"es", Script::latin, u"bcdfglmnprstvñ", u"aeiouáéíóú"},
    {"pl", Script::latin, u"bcdgklmnprstwzłśżń", u"aeiouyąęó"},
    {"tr", Script::latin, u"bcdgklmnprstyzçğş", u"aeiouıöü"},
    {"ru", Script::cyrillic, u"бвгджзклмнпрстфхцчшщ", u"аеиоуыэюяё"},
    {"el", Script::greek, u"βγδζθκλμνξπρστφχψ", u"αεηιουωάέίόύ"},
    {"ar", Script::arabic, u"بتثجحخدذرزسشصضطظعغفقكلمنهو", u"اوي"},
    {"zh", Script::han, nullptr, nullptr},
    {"ja", Script::japanese, nullptr, nullptr},
    {"ko", Script::hangul, nullptr, nullptr},
};
constexpr int kLanguageCount = int(std::size(kLanguages));

// One to four syllables of consonant and vowel, about a third of them closed by another consonant,
// so a word has 2 to 12 letters.
QString alphabeticWord(std::mt19937 &rng, const Language &language)
{
    const std::u16string_view consonants(language.consonants);
    const std::u16string_view vowels(language.vowels);
    std::uniform_int_distribution<int> syllables(1, 4);
    std::uniform_int_distribution<std::size_t> consonant(0, consonants.size() - 1);
    std::uniform_int_distribution<std::size_t> vowel(0, vowels.size() - 1);
    QString word;
    for (int s = syllables(rng); s > 0; --s) {
        word += QChar(consonants[consonant(rng)]);
        word += QChar(vowels[vowel(rng)]);
        if (rng() % 3 == 0)
            word += QChar(consonants[consonant(rng)]);
    }
    return word;
}

// Han words are mostly two characters, Hangul words two syllables, as in
// running text of those languages; a Japanese word is a kanji compound or
// a kana word.
QString ideographicWord(std::mt19937 &rng, Script script)
{
    // All four ranges lie in the Basic Multilingual Plane, so each drawn number fits one QChar.
    std::uniform_int_distribution<int> han(0x4E00, 0x4E00 + 2500);
    std::uniform_int_distribution<int> hangul(0xAC00, 0xAC00 + 900);
    std::uniform_int_distribution<int> hiragana(0x3042, 0x3093);
    std::uniform_int_distribution<int> katakana(0x30A2, 0x30F3);
    // One draw from 0 to 9 sets the word's length, and for Japanese also its kind.
    const int shape = int(rng() % 10);
    QString word;
    switch (script) {
    case Script::han:
        // Shapes 0 and 1 give one character, 2 to 8 give two, 9 gives three: about 20, 70 and 10
        // percent.
        for (int n = shape < 2 ? 1 : shape < 9 ? 2 : 3; n > 0; --n)
            word += QChar(han(rng));
        break;
    case Script::hangul:
        for (int n = shape < 2 ? 1 : shape < 8 ? 2 : 3; n > 0; --n)
            word += QChar(hangul(rng));
        break;
    default:
        // Japanese: shapes 0 to 5 make a kanji word, of one character for shape 0 and two for the
        // rest.
        if (shape < 6) {
            for (int n = shape < 1 ? 1 : 2; n > 0; --n)
                word += QChar(han(rng));
        } else {
            // Shapes 6 to 9 make a kana word: 6 gives two hiragana, 7 three katakana, 8 four
            // hiragana and 9 two katakana.
            for (int n = 2 + shape % 3; n > 0; --n)
                word += QChar(shape % 2 ? katakana(rng) : hiragana(rng));
        }
        break;
    }
    return word;
}

struct Vocabulary
{
    // The order is simply that of generation; a word is frequent because pickWord() favours low
    // positions.
    QStringList words; // most frequent first
};

const QList<Vocabulary> &vocabularies()
{
    static const QList<Vocabulary> all = [] {
        QList<Vocabulary> list;
        // A fixed seed repeats the same words from run to run with the same standard library. The
        // languages share one generator, so changing a table entry also changes the words of the
        // languages after it.
        std::mt19937 rng(51);
        for (const Language &language : kLanguages) {
            Vocabulary vocabulary;
            QSet<QString> seen;
            // Repeats are drawn again until 2,500 different words exist, so a script's generator
            // must be able to make at least that many or this loop does not end.
            while (vocabulary.words.size() < 2500) {
                const QString word = language.script == Script::latin || language.script == Script::cyrillic
                                             || language.script == Script::greek || language.script == Script::arabic
                                         ? alphabeticWord(rng, language)
                                         : ideographicWord(rng, language.script);
                if (!seen.contains(word)) {
                    seen.insert(word);
                    vocabulary.words.append(word);
                }
            }
            list.append(vocabulary);
        }
        return list;
    }();
    return all;
}

// Zipf-like: a few words are everywhere, most are rare.
const QString &pickWord(std::mt19937 &rng, int language, int skipCommon = 0)
{
    // The position is span to the power u, less one, which spreads the picks evenly over the
    // logarithm of the rank. With 2,500 words, u = 0 gives position 0 and u = 0.5 gives 49, so
    // about half of all picks fall on the first fifty words. skipCommon shifts the whole curve
    // past the most frequent words.
    const QStringList &words = vocabularies().at(language).words;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double u = unit(rng);
    const int span = int(words.size()) - skipCommon;
    const int at = skipCommon + std::min(span - 1, int(std::pow(double(span), u)) - 1);
    // The two clamps keep the position between skipCommon and the last word whatever the
    // floating-point rounding does. The reference points into the static vocabulary and stays
    // valid.
    return words.at(std::max(skipCommon, at));
}

// Hangul counts as spaced; Han and Japanese text runs on without gaps.
bool spaced(Script script)
{
    return script != Script::han && script != Script::japanese;
}

QString sentence(std::mt19937 &rng, int language)
{
    const Script script = kLanguages[language].script;
    std::uniform_int_distribution<int> length(6, 16);
    QString out;
    const int words = length(rng);
    if (spaced(script)) {
        for (int w = 0; w < words; ++w) {
            if (w)
                out += u' ';
            out += pickWord(rng, language);
        }
        return out + u'.';
    }
    // Put between Japanese words in place of spaces, as running text has them.
    static const QStringList particles{QStringLiteral("の"), QStringLiteral("に"), QStringLiteral("を"),
                                       QStringLiteral("は"), QStringLiteral("で")};
    for (int w = 0; w < words; ++w) {
        out += pickWord(rng, language);
        // A comma follows every fourth word unless it is the last. In Japanese the other
        // even-numbered words take a particle, so a sentence of eight words has particles after
        // words 2 and 6, a comma after word 4, and a particle after word 8, where the comma is
        // ruled out.
        if (w + 1 < words && w % 4 == 3)
            out += script == Script::han ? QStringLiteral("，") : QStringLiteral("、");
        else if (script == Script::japanese && w % 2 == 1)
            out += particles.at(int(rng() % particles.size()));
    }
    return out + u'。';
}

QString titleOf(std::mt19937 &rng, int language)
{
    const Script script = kLanguages[language].script;
    std::uniform_int_distribution<int> count(2, 4);
    QStringList words;
    // The 40 most frequent words are left out, so a title is made of words that tell notes apart
    // rather than ones found in nearly every note.
    for (int n = count(rng); n > 0; --n)
        words.append(pickWord(rng, language, 40));
    if (spaced(script)) {
        QString title = words.join(u' ');
        // Only these scripts have capitals; Arabic and Hangul titles stay as drawn.
        if (script == Script::latin || script == Script::cyrillic || script == Script::greek)
            title[0] = title[0].toUpper();
        return title;
    }
    // Japanese words are joined by a particle and Han words by nothing, so such a title is one
    // unbroken run, which matters to the word splitting in PlainSearch::ask().
    return words.join(script == Script::japanese ? QStringLiteral("の") : QString());
}

struct Note
{
    int language = 0;
    QString title;
    // Relative to the vault's root, with forward slashes. Scoring compares it with the paths both
    // searches return, so the form must match exactly.
    QString relativePath;
    QString text;
};

QString folderOf(int language, int index)
{
    // The index is the note's number within its language, so each language fills its five folders
    // evenly: note 40 is language 4 and number 3, hence "pl/area3". Markdown links climb with
    // "../../", which relies on this depth of two folders.
    return QStringLiteral("%1/area%2").arg(QLatin1String(kLanguages[language].code)).arg(index % 5);
}

QList<Note> makeVault()
{
    // Two passes over one seeded generator: first every title and path, then the bodies, because a
    // body may link to any note, including later ones. As titles are drawn first, a smaller vault
    // has the same titles as the start of a larger one.
    std::mt19937 rng(2026);
    QList<Note> notes;
    QSet<QString> titles;
    for (int i = 0; i < noteCount(); ++i) {
        Note note;
        note.language = i % kLanguageCount;
        // Drawn again until the title is new regardless of case, so a file name, a wiki link and a
        // question each stand for one note in the whole vault.
        do {
            note.title = titleOf(rng, note.language);
        } while (titles.contains(note.title.toLower()));
        titles.insert(note.title.toLower());
        note.relativePath = folderOf(note.language, i / kLanguageCount) + u'/' + note.title + QStringLiteral(".md");
        notes.append(note);
    }
    // Any note can be drawn, the note itself included, so a few links point back to their own
    // note.
    std::uniform_int_distribution<int> other(0, int(notes.size()) - 1);
    std::uniform_int_distribution<int> tag(0, 59);
    for (int i = 0; i < notes.size(); ++i) {
        Note &note = notes[i];
        const int language = note.language;
        // Month and day are padded to two digits and the day stops at 28, so each date exists:
        // note 13 gets 2021-02-14.
        QString text = QStringLiteral("---\ntitle: %1\ntags: [t%2, t%3]\ncreated: 2021-%4-%5\n---\n")
                           .arg(note.title)
                           .arg(tag(rng))
                           .arg(tag(rng))
                           .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                           .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        // Three notes in five repeat the title as a heading; the rest carry it in the front matter
        // and the file name alone. Five and twelve share no factor, so every language gets both
        // kinds.
        if (i % 5 < 3)
            text += QStringLiteral("# ") + note.title + QStringLiteral("\n\n");
        int block = 0;
        // The size is checked before each block, so the last one may run past kNoteSize. Blocks
        // repeat in sixes: paragraph, heading, paragraph, list, paragraph, code.
        while (text.size() < kNoteSize) {
            switch (block++ % 6) {
            case 1: {
                text += QStringLiteral("## ") + pickWord(rng, language) + u' ' + pickWord(rng, language) + QStringLiteral("\n\n");
                break;
            }
            case 3: {
                for (int item = 0; item < 4; ++item) {
                    // Drawn for all four items though one uses it; moving the draw into that
                    // branch would shift the random sequence and change the rest of the vault.
                    const Note &linked = notes.at(other(rng));
                    text += QStringLiteral("- ") + sentence(rng, language);
                    if (item == 1)
                        text += QStringLiteral(" [[") + linked.title + QStringLiteral("]]");
                    if (item == 2)
                        text += QStringLiteral(" #t%1").arg(tag(rng));
                    text += u'\n';
                }
                text += u'\n';
                break;
            }
            case 5: {
                // block has already been raised by the switch, so the first code block of a note
                // defines step_6 and the next step_12.
                text += QStringLiteral("```python\ndef step_%1(value):\n    return value * %2\n```\n\n")
                            .arg(block)
                            .arg(i % 97);
                break;
            }
            default: {
                QString paragraph;
                // Two to six sentences.
                for (int s = 2 + int(rng() % 5); s > 0; --s)
                    paragraph += sentence(rng, language) + (spaced(kLanguages[language].script) ? QStringLiteral(" ") : QString());
                const Note &linked = notes.at(other(rng));
                if (block % 4 == 0)
                    paragraph += QStringLiteral("See [[%1]].").arg(linked.title);
                else
                    paragraph += QStringLiteral("[%1](../../%2)").arg(linked.title, QString(linked.relativePath).replace(u' ', QStringLiteral("%20")));
                text += paragraph.trimmed() + QStringLiteral("\n\n");
                break;
            }
            }
        }
        note.text = text;
    }
    return notes;
}

const QList<Note> &vault()
{
    // Built on first use and unchanged afterwards, so the indexes from questionNotes() stay good
    // for the whole run.
    static const QList<Note> notes = makeVault();
    return notes;
}

// Five notes per language, spread over the vault.
QList<int> questionNotes()
{
    QList<int> picked;
    const int perLanguage = noteCount() / kLanguageCount;
    for (int language = 0; language < kLanguageCount; ++language) {
        for (int q = 0; q < kQuestionsPerLanguage; ++q) {
            // Picks rounds of twelve notes at fixed fractions of the vault, from 3/38 to 31/38,
            // multiplying first so the integer division loses little. With 5,000 notes there are
            // 416 per language: q = 0 gives round 32 and q = 4 round 339, so the first English
            // question is note 384. The fraction stays below one, which keeps the index inside the
            // vault.
            const int round = (q * 7 + 3) * perLanguage / (kQuestionsPerLanguage * 7 + 3);
            picked.append(round * kLanguageCount + language);
        }
    }
    return picked;
}

// One of this process's input/output counts so far (the kernel's own):
// "wchar:" the bytes handed to write calls (an index run's journal and
// checkpoints included), "rchar:" those read back.
double ioCount(const char *key)
{
    // The counts cover the whole process since its start, so they mean something only as a
    // difference taken around one step.
    QFile io(QStringLiteral("/proc/self/io"));
    // Without this file both readings are 0, and so are the reported megabytes.
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // The key includes its colon: "wchar: 1234" leaves " 1234", trimmed and read as 1234.
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().toDouble();
    }
    return 0;
}

double bytesWritten()
{
    return ioCount("wchar:");
}

double bytesRead()
{
    return ioCount("rchar:");
}

// Processor seconds of every thread of this process so far: while one side
// indexes, the others wait, so the difference is that side's own work, less
// swayed by a loaded machine than its wall-clock time.
double processorSeconds()
{
    timespec now{};
    // The process clock, not the thread clock Tally uses, because the brain's indexing is
    // submitted to a queue and need not run on the calling thread.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    // Measures until work returns, so anything handed to a queue has to be waited for inside it.
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

qint64 bytesIn(const QString &directory)
{
    qint64 total = 0;
    // Takes in every file below the folder, so a write-ahead journal beside a database counts
    // towards its size. A missing folder gives 0.
    QDirIterator files(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

void writeVault(const QString &root)
{
    for (const Note &note : vault()) {
        const QString path = root + u'/' + note.relativePath;
        QDir().mkpath(QFileInfo(path).path());
        // Closed and flushed as it goes out of scope, so every note is in place when this returns.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the vault");
        file.write(note.text.toUtf8());
    }
}

// The plain full-text search of the same files.
class PlainSearch
{
public:
    explicit PlainSearch(const QString &file)
    {
        if (sqlite3_open(QFile::encodeName(file).constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open the plain index");
        run("PRAGMA journal_mode=WAL");
        run("PRAGMA synchronous=NORMAL");
        // On a kept index the table already exists; the statement then fails, run() drops the
        // error and the kept rows stay.
        run("CREATE VIRTUAL TABLE chunks USING fts5(text, breadcrumb, source, "
            "tokenize='unicode61 remove_diacritics 2')");
    }
    // sqlite3_close() refuses while a prepared statement is open, so index(), ask() and chunks()
    // each finalize theirs before returning.
    ~PlainSearch() { sqlite3_close(m_db); }

    void index(const QString &root)
    {
        // Prepared once and reused for every chunk of every file, across the transactions.
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO chunks(text, breadcrumb, source) VALUES (?, ?, ?)", -1, &insert, nullptr);
        QDirIterator files(root, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            // The same form as Note::relativePath, so that answers can be scored against it.
            const QString relative = QDir(root).relativeFilePath(path);
            run("BEGIN");
            for (const RagChunk &chunk : RagChunker::chunk(relative, text)) {
                // SQLITE_STATIC makes SQLite read these buffers in place rather than copy them, so
                // they must live until the step below is done; binding a temporary would leave it
                // a dangling pointer.
                const QByteArray body = chunk.text.toUtf8();
                const QByteArray breadcrumb = chunk.breadcrumb.toUtf8();
                const QByteArray source = chunk.source.toUtf8();
                sqlite3_bind_text(insert, 1, body.constData(), int(body.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert, 2, breadcrumb.constData(), int(breadcrumb.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, source.constData(), int(source.size()), SQLITE_STATIC);
                sqlite3_step(insert);
                // A statement must be reset before it can be bound and run again.
                sqlite3_reset(insert);
            }
            run("COMMIT");
        }
        sqlite3_finalize(insert);
    }

    // The notes of the best rows, best first, reading each row's text as an
    // answer would.
    QStringList ask(const QString &question)
    {
        // Turns the question into a full-text expression of quoted words joined by OR, so a row
        // matches on any one of them: "Bado kemi" becomes "bado" OR "kemi". The words hold
        // letters, digits and marks alone, so no quote needs escaping.
        QStringList quoted;
        QString word;
        const auto flush = [&] {
            if (!word.isEmpty())
                quoted.append(u'"' + word + u'"');
            word.clear();
        };
        for (const QChar c : question.toLower()) {
            if (c.isLetterOrNumber() || c.isMark())
                word += c;
            else
                flush();
        }
        // The last word has no separator after it, so it is flushed here.
        flush();
        QStringList notes;
        // A question without letters or digits has no expression to match; leaving here also means
        // no statement is open yet.
        if (quoted.isEmpty())
            return notes;
        sqlite3_stmt *rows = nullptr;
        // bm25() gives better matches smaller numbers, so ascending order puts the best first.
        sqlite3_prepare_v2(m_db, "SELECT source, text FROM chunks WHERE chunks MATCH ? ORDER BY bm25(chunks) LIMIT ?",
                           -1, &rows, nullptr);
        const QByteArray match = quoted.join(QStringLiteral(" OR ")).toUtf8();
        sqlite3_bind_text(rows, 1, match.constData(), int(match.size()), SQLITE_STATIC);
        // 136 rows for a limit of 17, since several rows may belong to one note.
        sqlite3_bind_int(rows, 2, std::max(128, 8 * kLimit));
        qsizetype read = 0;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const QString source = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
            // Every row is read even once the list is full, so the timing pays for all the text. A
            // note takes the place of its best row: rows A, A, B, A, C give A, B, C.
            read += sqlite3_column_bytes(rows, 1);
            if (notes.size() < kLimit && !notes.contains(source))
                notes.append(source);
        }
        sqlite3_finalize(rows);
        benchmark::DoNotOptimize(read);
        return notes;
    }

    qint64 chunks() const
    {
        sqlite3_stmt *count = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM chunks", -1, &count, nullptr);
        const qint64 rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
        sqlite3_finalize(count);
        return rows;
    }

private:
    void run(const char *sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    sqlite3 *m_db = nullptr;
};

qint64 brainChunks(const QString &directory)
{
    std::unique_ptr<BrainDatabase> db = BrainDatabase::openExisting(directory);
    // Declared after the database so that it is destroyed before it.
    BrainDatabase::Statement count = db->prepare("SELECT COUNT(*) FROM chunks");
    return count.step() ? count.integer(0) : 0;
}

// One side's results: wall-clock and processor time per question, and how well the asked notes
// ranked.
struct Tally
{
    Latencies latencies;
    Latencies processor;

    template<class Call>
    void time(Call &&call)
    {
        // Processor time of the calling thread alone; work a call passes to another thread shows
        // in the latency but not here. The two lists are sorted separately for percentiles, so
        // their samples cannot be paired up afterwards.
        const double start = threadCpuMilliseconds();
        latencies.time(call);
        processor.add(threadCpuMilliseconds() - start);
    }

    int top5 = 0;
    int first = 0;

    static bool inFirstFive(const QStringList &notes, const QString &asked)
    {
        // indexOf() gives -1 for a note that is absent, which must not pass as a place below five.
        const qsizetype at = notes.indexOf(asked);
        return at >= 0 && at < 5;
    }

    void score(const QStringList &notes, const QString &asked)
    {
        // A note in first place adds to both counts, so first is at most top5.
        if (notes.indexOf(asked) == 0)
            ++first;
        if (inFirstFive(notes, asked))
            ++top5;
    }

    void report(benchmark::State &state, const std::string &prefix)
    {
        // With 180 samples the 99th percentile is the third slowest call; with 60 it is the second
        // slowest.
        latencies.report(state, {50, 99}, prefix);
        state.counters[prefix + "cpu_p50_ms"] = processor.percentile(0.5);
        state.counters[prefix + "cpu_p99_ms"] = processor.percentile(0.99);
        // Plain counts, to be read against the "questions" counter.
        state.counters[prefix + "top5"] = top5;
        state.counters[prefix + "first"] = first;
    }
};

void BM_Vault(benchmark::State &state)
{
    vault(); // generated outside the timing
    // Declared before everything that uses the folder, so it is destroyed, and the folder removed,
    // last.
    QTemporaryDir made;
    // ORU_VAULT_KEEP keeps the vault and both indexes for a look afterwards;
    // ORU_VAULT_REUSE names such a folder and asks its questions again
    // without indexing (once each, for a profile of the questions alone).
    const QString reused = qEnvironmentVariable("ORU_VAULT_REUSE");
    const QString homePath = reused.isEmpty() ? made.path() : reused;
    made.setAutoRemove(!qEnvironmentVariableIsSet("ORU_VAULT_KEEP"));
    if (!made.autoRemove())
        qInfo("vault and indexes kept in %s", qPrintable(made.path()));
    const auto homeFile = [&homePath](const QString &name) { return QDir(homePath).filePath(name); };
    qputenv("ORU_HOME", QFile::encodeName(homePath));
    // Installed by address, so it must be taken out again before this function returns.
    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    // In a reused folder the notes on disk are not checked against vault(), which still supplies
    // the questions. The folder must therefore hold at least as many notes as noteCount() gives
    // now, or some asked notes will not be there.
    const QString root = homeFile(QStringLiteral("Vault"));
    if (reused.isEmpty())
        writeVault(root);

    const std::optional<Bookmark> bookmark = Bookmark::make(root);
    if (!bookmark)
        qFatal("cannot make a bookmark of the vault");
    const BrainConnection connection(QStringLiteral("Vault"), bookmark->serialize());
    const QList<int> asked = questionNotes();
    // ORU_VAULT_ROUNDS asks the questions that many times (a reused folder
    // asks them once unless told otherwise).
    bool roundsGiven = false;
    const int askedRounds = qEnvironmentVariableIntValue("ORU_VAULT_ROUNDS", &roundsGiven);
    // A count above zero wins; otherwise one round for a smoke run or a reused folder, and three
    // for a measurement, which makes 180 timed calls per side.
    const int rounds = roundsGiven && askedRounds > 0 ? askedRounds : OruBench::smokeRun() || !reused.isEmpty() ? 1 : 3;

    for (auto _ : state) {
        BrainEntryPoints::addActive(connection);
        const double brainWritesBefore = bytesWritten();
        const double brainReadsBefore = bytesRead();
        const double brainProcessorBefore = processorSeconds();
        // get() waits for the queued refresh, so the time covers the whole job and the captured
        // references stay valid. With a reused folder nothing runs, and the index figures and
        // their ratios say nothing.
        const double brainIndex = secondsOf([&] {
            if (reused.isEmpty())
                BrainQueues::brain().submit([&] { BrainEntryPoints::refresh(connection, true); }).get();
        });
        // Read before the plain side starts, so its work does not land in the brain's figures.
        const double brainWrites = bytesWritten() - brainWritesBefore;
        const double brainReads = bytesRead() - brainReadsBefore;
        const double brainProcessor = processorSeconds() - brainProcessorBefore;
        const QString directory = BrainLiveRefresh::indexDirectory(connection.key);

        // A reused folder keeps its plain index too, so a profile of the
        // questions pays for neither side's indexing.
        const QString plainFolder = homeFile(QStringLiteral("plain"));
        const QString plainFile = plainFolder + QStringLiteral("/index.sqlite3");
        const bool plainKept = !reused.isEmpty() && QFileInfo::exists(plainFile);
        // Starting from an empty folder keeps rows of an earlier index out of the new one. The
        // folder must exist before the constructor below, as SQLite creates the file but not its
        // directory.
        if (!plainKept) {
            QDir(plainFolder).removeRecursively();
            QDir().mkpath(plainFolder);
        }
        // Opening the database and creating the table happen before the counters are read, so they
        // are not part of the plain index figures.
        PlainSearch plain(plainFile);
        const double plainWritesBefore = bytesWritten();
        const double plainReadsBefore = bytesRead();
        const double plainProcessorBefore = processorSeconds();
        const double plainIndex = secondsOf([&] {
            if (!plainKept)
                plain.index(root);
        });
        const double plainWrites = bytesWritten() - plainWritesBefore;
        const double plainReads = bytesRead() - plainReadsBefore;
        const double plainProcessor = processorSeconds() - plainProcessorBefore;

        BrainRetriever::Environment environment;
        // The root under which the refresh above placed this connection's index.
        environment.indexRoot = BrainLiveRefresh::indexRoot();
        environment.isActive = [](const QString &) { return true; };
        environment.includeAudio = [] { return false; };
        const BrainRetriever retriever(environment);

        Tally brain;
        Tally baseline;
        for (int round = 0; round < rounds; ++round) {
            // Both sides answer the same question one after the other, so a change in the
            // machine's load touches them about equally.
            for (const int index : asked) {
                const Note &note = vault().at(index);
                QStringList brainNotes;
                brain.time([&] {
                    const std::optional<BrainRetrieval> found = retriever.retrieveHere(note.title, {connection}, kLimit);
                    if (found) {
                        for (const RagChunk &chunk : found->chunks) {
                            // Whichever path is used has to be in the form of Note::relativePath
                            // for the scoring to find it. Gathering the distinct notes is inside
                            // the timed call, as it is in PlainSearch::ask().
                            const QString path = chunk.localSource ? chunk.localSource->relativePath : chunk.source;
                            if (!brainNotes.contains(path))
                                brainNotes.append(path);
                        }
                    }
                });
                QStringList plainNotes;
                baseline.time([&] { plainNotes = plain.ask(note.title); });
                // Scored in the first round alone, so the counts stay out of 60 however many
                // rounds are timed.
                if (round == 0) {
                    brain.score(brainNotes, note.relativePath);
                    baseline.score(plainNotes, note.relativePath);
                    // ORU_VAULT_MISSES names the questions whose note one side
                    // ranks among its first five and the other does not.
                    if (qEnvironmentVariableIsSet("ORU_VAULT_MISSES")
                        && Tally::inFirstFive(brainNotes, note.relativePath) != Tally::inFirstFive(plainNotes, note.relativePath))
                        qInfo() << "asked" << note.title << "(" << note.relativePath << ")\n brain:" << brainNotes.mid(0, 8)
                                << "\n plain:" << plainNotes.mid(0, 8);
                }
            }
        }

        // Measured while the plain index is still open, so its journal is included.
        const double brainBytes = double(bytesIn(directory));
        const double plainBytes = double(bytesIn(plainFolder));
        state.counters["notes"] = double(vault().size());
        state.counters["questions"] = double(asked.size());
        state.counters["index_s"] = brainIndex;
        state.counters["plain_index_s"] = plainIndex;
        // In this and the other ratios the brain is divided by the plain search: above 1 the brain
        // takes more.
        state.counters["index_ratio"] = brainIndex / plainIndex;
        state.counters["index_written_MB"] = brainWrites / 1e6;
        state.counters["plain_index_written_MB"] = plainWrites / 1e6;
        state.counters["index_read_MB"] = brainReads / 1e6;
        state.counters["plain_index_read_MB"] = plainReads / 1e6;
        state.counters["index_cpu_s"] = brainProcessor;
        state.counters["plain_index_cpu_s"] = plainProcessor;
        state.counters["index_cpu_ratio"] = plainProcessor > 0 ? brainProcessor / plainProcessor : 0;
        state.counters["disk_MB"] = brainBytes / 1e6;
        state.counters["plain_disk_MB"] = plainBytes / 1e6;
        state.counters["disk_ratio"] = brainBytes / plainBytes;
        state.counters["chunks"] = double(brainChunks(directory));
        state.counters["plain_chunks"] = double(plain.chunks());
        const double p50 = brain.latencies.percentile(0.5);
        const double p99 = brain.latencies.percentile(0.99);
        state.counters["p50_ratio"] = p50 / baseline.latencies.percentile(0.5);
        state.counters["p99_ratio"] = p99 / baseline.latencies.percentile(0.99);
        state.counters["cpu_p50_ratio"] = brain.processor.percentile(0.5) / baseline.processor.percentile(0.5);
        state.counters["cpu_p99_ratio"] = brain.processor.percentile(0.99) / baseline.processor.percentile(0.99);
        // The brain's counters have no prefix ("p50_ms"); the plain search's become "plain_p50_ms"
        // and so on.
        brain.report(state, "");
        baseline.report(state, "plain_");
        // A kept or reused folder holds on to the plain index for a later run with
        // ORU_VAULT_REUSE.
        if (made.autoRemove() && reused.isEmpty())
            QDir(plainFolder).removeRecursively();
    }
    // Runs before defaults is destroyed at the end of the function, so no pointer to it is left
    // installed.
    UserDefaults::install(nullptr);
}

} // namespace

// One pass, because the counters are overwritten in each iteration and a second one would refresh
// an index that is already there.
BENCHMARK(BM_Vault)->Unit(benchmark::kSecond)->Iterations(1);

ORU_QT_BENCHMARK_MAIN();
