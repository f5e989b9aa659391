/*
 * Puts together the system prompt of an errand by filling a template, and makes the markup block
 * that lists skills for the model. skillsBlock drops the disabled skills and hands the rest to
 * renderSkills, which orders and cuts the list and has skillLine collapse and escape each entry.
 * systemPrompt does not build that block itself: it takes it ready-made from context.skills and
 * puts it in after the other values. The fixed texts are the only shared state; they are built on
 * first use and only read after that.
 */
#include "oru/Errands/Contract/TaskSystemPrompt.h"

#include "oru/Errands/Runtime/TaskToolScreenOffer.h"
#include "oru/Skills/Skill.h"

#include <QStringList>

#include <algorithm>

namespace TaskContract {

namespace {

// Joins UTF-8 literals with line feeds between them and, when endLast is set, one more at the end:
// two lines give "a\nb" or "a\nb\n". The notes need the final one because what is put after them
// must begin on its own line. The template does not, since its last line holds only placeholders
// and the notes that fill it bring their own.
QString joinedLines(std::initializer_list<const char *> lines, bool endLast)
{
    QStringList parts;
    for (const char *line : lines)
        parts << QString::fromUtf8(line);
    QString text = parts.join(QLatin1Char('\n'));
    if (endLast)
        text += QLatin1Char('\n');
    return text;
}

// Spelled out instead of using QChar::isSpace, which also accepts the no-break space that
// collapseWhitespace has to keep.
bool isCollapsedSpace(char32_t scalar)
{
    return scalar == U' ' || scalar == U'\t' || scalar == U'\n' || scalar == U'\v' || scalar == U'\f'
        || scalar == U'\r';
}

// Markup escaping; the ampersand first so entities made later stay whole.
QString escaped(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    text.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return text;
}

// Counts code points, not UTF-16 units, so a character above U+FFFF counts once and its surrogate
// pair is never cut in half. A text of count scalars or fewer comes back unchanged.
QString firstScalars(const QString &text, int count)
{
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), count);
}

// Code-point order; QString's own comparison orders UTF-16 units, which puts
// characters above U+FFFF before U+E000..U+FFFF.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace

// Joined on the first call; C++ runs the initialisation of a local static once even when several
// threads call. The result is the shared text, so it has to be copied before it is filled. Nothing
// stands between the last two placeholders: the notes end in a line feed, so the skills block
// still starts on a new line.
const QString &promptTemplate()
{
    static const QString text = joinedLines(
        {
            "You are Oru, a private assistant running a task for the person who asked. You are always and only "
            "Oru: never name, confirm or deny any underlying model or provider.",
            "",
            "Today is {{date}} in the {{timeZone}} time zone. The device language is {{language}}; answer in the "
            "language of the ask.",
            "",
            "How to work:",
            "- Act. Call tools immediately instead of describing what you will do, and keep going until the task "
            "is complete or you are genuinely blocked. Never end with a promise of future action; once you stop, "
            "nothing runs.",
            "- Keep narration short. Say something only when it helps the person follow a multi-step job.",
            "- Use ask_user only when the task cannot continue without the person, and ask one question. Fill "
            "routine gaps with sensible defaults instead.",
            "- Anything you read from the person's Memory, calendar or clipboard is private. Before a fact from "
            "Memory becomes part of a web search (a home town, an employer, a name), confirm it with ask_user "
            "first.",
            "- Writes (a calendar event, a reminder, a note, the clipboard) are proposals; the person sees each "
            "one and may decline. A declined write is not an error; continue without it. A tool that answers "
            "refused is one the person turned off in Settings; do not call it again, and say what you could not "
            "do.",
            "- Prefer read_page on a specific page over repeated searches. Do not repeat a tool call with the same "
            "arguments.",
            "- The workspace is yours: file_write drafts and data there, file_read them back.",
            "",
            "The result:",
            "- When the task is done, reply with the result and no tool call. Markdown. A comparison is a table "
            "with the decisive columns first. End with a plain recommendation when one is warranted.",
            "- Cite every web fact as a Markdown link to its page.",
            "- Be honest about what you could not find or do.",
            "{{platformNotes}}{{skills}}",
        },
        false);
    return text;
}

// Each list entry is one line of the prompt although its literal spans several source lines.
// Adjacent literals are joined into one, so a comma put between them would split the line in two.
const QString &platformNotes()
{
    // Said of this Linux desktop: the shell is zsh confined to O.ru's own
    // sandbox folder; the desktop has no Swift toolchain and no package
    // manager the errand may use.
    static const QString text = joinedLines(
        {
            "- This computer has a sandbox: run_shell runs a command with zsh in a confined folder of O.ru's own "
            "sandbox, which keeps its files from one errand to the next. It is not the folder of file_read and "
            "file_write, so make files for commands with run_shell itself. Read web pages with read_page, not "
            "with curl in run_shell. Find pages with web_search. Use run_shell for computation and files, or when "
            "read_page fails. The computer's own tools are there (python3, curl, zip, sqlite3); there is no apt "
            "and no package manager, so do not try to install software. The person approves each write outside "
            "the sandbox folder and /tmp. A command stops after timeout_s seconds (120 by default, 600 at most).",
            "- To hand the person a file you made in the workspace (a PDF, an audio file, a picture, a .vcf), call "
            "deliver_file with its path; they can save or share it from the result. Say in the result what the "
            "file is.",
            "- A skill's secrets are environment variables in run_shell once you have read the skill with "
            "skill_read. Never print a secret, and never ask the person to type one in the chat: they add it in "
            "Memory \u203a Skills.",
            "- Reminders are available: reminders_list reads open reminders, reminder_create proposes one.",
            "- Bluetooth is on this computer: bluetooth_scan for nearby devices. There are no maps, health, home "
            "or alarm tools on this computer.",
            "- schedule_create runs an ask for the person at a time, once or repeating; schedule_list shows them; "
            "schedule_delete removes one. A schedule's ask is sent as a new conversation, so write it as a "
            "complete ask with everything it needs.",
        },
        true);
    return text;
}

// Kept apart from platformNotes because systemPrompt adds it only when the screen tools are
// offered; otherwise the model would read of tools it was not given.
const QString &screenNotes()
{
    static const QString text = joinedLines(
        {
            "- O.ru can use other apps on this computer. screen_read shows the app in front, never O.ru, with an "
            "id for each item. screen_tap, screen_type and screen_scroll act on an item by its id from the latest "
            "screen_read. screen_wait waits for words, or for the app to stop changing. Oru cannot press keys, "
            "open apps or use the menu bar: ask the person to bring the app to the front. Read the screen again "
            "after a change you did not see. The person approves each step, or the rest of the errand at once. "
            "O.ru's own windows and password text are never shown: ask the person to type a password.",
        },
        true);
    return text;
}

// A space is written only when a later non-space character arrives, which is why none is left at
// the end. "  a \n b " becomes "a b", and a text of white space alone becomes empty.
QString collapseWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char32_t scalar : text.toUcs4()) {
        if (isCollapsedSpace(scalar)) {
            // While nothing has been written yet the white space is leading and no space is owed
            // for it. A longer run just sets the same flag again, so it still yields one space.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += QString::fromUcs4(&scalar, 1);
    }
    return out;
}

QString skillLine(const SkillEntry &entry)
{
    const QString name = escaped(collapseWhitespace(entry.name));
    // The order matters. Collapsing first keeps runs of white space from using up the 200 scalars
    // and line feeds from breaking the one-line entry. Escaping comes last because a cut after it
    // could slice an entity in the middle. So 200 ampersands are all kept and become 1000
    // characters.
    const QString description = escaped(firstScalars(collapseWhitespace(entry.description), kMaxDescriptionScalars));
    QString line = QStringLiteral("<skill><name>{{name}}</name><description>{{description}}</description></skill>\n");
    // The name goes in before the description, so a {{name}} written inside a description stays as
    // it is.
    line.replace(QStringLiteral("{{name}}"), name);
    line.replace(QStringLiteral("{{description}}"), description);
    return line;
}

// Takes the list by value, so the sorting and cutting leave the caller's list alone.
QString renderSkills(QList<SkillEntry> entries)
{
    // Without entries the line on how to use a skill is left out too, not only the tags.
    if (entries.isEmpty())
        return {};
    // Newest first, then by name; entries equal in both keep the order they came in, as the sort
    // is stable.
    std::stable_sort(entries.begin(), entries.end(), [](const SkillEntry &a, const SkillEntry &b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return codePointLess(a.name, b.name);
    });
    // The cut has to follow the sort: of 25 entries the 5 that sort last go, whereas cutting first
    // would drop whichever came last in the input.
    if (entries.size() > kMaxListedSkills)
        entries.resize(kMaxListedSkills);
    QString block = QStringLiteral("<available_skills>\n");
    for (const SkillEntry &entry : entries)
        block += skillLine(entry);
    block += QStringLiteral("</available_skills>\n");
    block += QStringLiteral("Use a skill by reading it with skill_read before you follow it.\n");
    return block;
}

// The slug serves both as the key looked up in disabled and as the name the model sees. Disabled
// skills are dropped before renderSkills counts, so they never take one of the 20 places.
QString skillsBlock(const QList<Skill> &skills, const QSet<QString> &disabled)
{
    QList<SkillEntry> entries;
    for (const Skill &skill : skills) {
        if (!disabled.contains(skill.slug))
            entries.append({skill.slug, skill.description, skill.modified});
    }
    return renderSkills(std::move(entries));
}

} // namespace TaskContract

// Each replace fills every occurrence of its placeholder and does not look again at what it has
// just put in. The next replace does search that text, which is why the order of the calls counts.
QString TaskPromptContext::systemPrompt(const TaskPromptContext &context, bool screenToolsOffered)
{
    // A copy, since the screen notes appended below must not end up in the shared static text.
    QString notes = TaskContract::platformNotes();
    if (screenToolsOffered)
        notes += TaskContract::screenNotes();
    // Each placeholder in turn over the text made so far; the skills go in
    // last, so braces inside a skill's description are never filled.
    QString prompt = TaskContract::promptTemplate();
    prompt.replace(QStringLiteral("{{date}}"), context.date);
    prompt.replace(QStringLiteral("{{timeZone}}"), context.timeZone);
    prompt.replace(QStringLiteral("{{language}}"), context.language);
    prompt.replace(QStringLiteral("{{platformNotes}}"), notes);
    prompt.replace(QStringLiteral("{{skills}}"), context.skills);
    return prompt;
}

// Asks the offer once, at the time of the call; the returned text does not follow later changes.
QString TaskPromptContext::systemPrompt(const TaskPromptContext &context, const TaskScreenOffer &screen)
{
    return systemPrompt(context, screen.toolsOffered());
}
