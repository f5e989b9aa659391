/*
 * Turns the state of the skills model into what the section shows and sends presses back to that
 * model. Pure static functions build the notice lines and the list of header and row maps. The
 * view model calls them afresh on each read, so apart from `m_rows` it keeps no copy that could go
 * stale. A press changes the model or the stored settings, and their signals and observers then
 * make the view read again. The model is held weakly, so reads give empty results and presses do
 * nothing once it is gone.
 */
#include "oru/Interface/Memory/MemorySkillsSection.h"

#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/FeaturedSkills.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSettings.h"

#include <mutex>

// ---------------------------------------------------------------- texts

QString MemorySkillsSectionText::header()
{
    return QStringLiteral("Skills");
}

QString MemorySkillsSectionText::explainerTitle()
{
    return QStringLiteral("Skills teach Oru how to do a kind of task well.");
}

QString MemorySkillsSectionText::explainerText()
{
    // The number of skills is written out in the sentence and computed nowhere, so it has to be
    // edited by hand when the set that comes with the app changes.
    return QStringLiteral(
        "A skill is a folder with a SKILL.md file. When a task matches a skill's description, Oru reads the "
        "skill and follows it. Eighteen skills come with Oru in its own folder; a folder you link holds "
        "whatever you put there. Add your own, or one from the community, as a folder in Memory \u203A Skills. "
        "Oru uses the same format other agents use, so skills travel. A skill can ask for a key. You add it "
        "here; it stays on this device.");
}

QString MemorySkillsSectionText::gotIt()
{
    return QStringLiteral("Got it");
}

QString MemorySkillsSectionText::whatIs()
{
    return QStringLiteral("What is a skill?");
}

QString MemorySkillsSectionText::importLabel()
{
    return QStringLiteral("Import skill");
}

QString MemorySkillsSectionText::empty()
{
    return QStringLiteral("No skills yet. Import a skill folder, or a single Markdown file.");
}

QString MemorySkillsSectionText::startHere()
{
    return QStringLiteral("Start here");
}

QString MemorySkillsSectionText::moreSkills()
{
    return QStringLiteral("More skills");
}

QString MemorySkillsSectionText::needsSetup()
{
    return QStringLiteral("Needs setup");
}

QString MemorySkillsSectionText::memoryOff()
{
    return QStringLiteral("Memory is off, so Oru uses no skills.");
}

QString MemorySkillsSectionText::tooManyFiles()
{
    return QStringLiteral("Some skills have too many files and folders to check, so this list may not be whole.");
}

QString MemorySkillsSectionText::tooDeep()
{
    return QStringLiteral(
        "Some skills have folders too deep inside each other to check, so this list may not be whole.");
}

QString MemorySkillsSectionText::stillDownloadingList()
{
    return QStringLiteral("Some skills are still downloading, so this list may be missing some.");
}

QString MemorySkillsSectionText::tryHint(const QString &ask)
{
    // The ask is joined on rather than filled in with `arg()`, so a text like "Save 50%1" keeps
    // its percent sign and digits.
    return QStringLiteral("Opens Tasks with \u201C") + ask + QStringLiteral("\u201D filled in. It does not start.");
}

// ---------------------------------------------------------------- decisions

std::optional<QString> MemorySkillsSectionModel::completenessLine(bool truncated,
                                                                  const std::optional<SkillLibrary::Bound> &cut,
                                                                  bool complete)
{
    // The first match returns, so at most one line comes out. With `truncated` true, a `depth` cut
    // and `complete` false, only the skill limit is named.
    if (truncated)
        return MemorySidebar::skillLimitNotice();
    if (cut) {
        // There is no default case: a bound not named here would leave the switch and fall through
        // to the `complete` check. Files and entries share one line because its text speaks of
        // both files and folders.
        switch (*cut) {
        case SkillLibrary::Bound::files:
        case SkillLibrary::Bound::entries:
            return MemorySkillsSectionText::tooManyFiles();
        case SkillLibrary::Bound::depth:
            return MemorySkillsSectionText::tooDeep();
        }
    }
    if (!complete)
        return MemorySkillsSectionText::stillDownloadingList();
    return std::nullopt;
}

// The three sources are independent, so the result has zero to three lines. A whole list with
// Memory off and no model notice gives just the Memory line.
QStringList MemorySkillsSectionModel::noticeLines(const MemorySkillsModel &model, bool memoryOn)
{
    QStringList lines;
    if (auto line = completenessLine(model.truncated(), model.cut(), model.complete()))
        lines.append(*line);
    if (!memoryOn)
        lines.append(MemorySkillsSectionText::memoryOff());
    if (model.notice())
        lines.append(*model.notice());
    return lines;
}

QVariantMap MemorySkillsSectionModel::rowEntry(const Skill &skill, bool enabled, bool needsSetup, bool canTry)
{
    // Two things must hold: someone is there to take the ask, and the skill has one. `tryIt` tests
    // the same pair again when the press comes.
    const bool showsTry = canTry && skill.tryAsk.has_value();
    const QString ask = skill.tryAsk.value_or(QString());
    return {
        {QStringLiteral("kind"), QStringLiteral("row")},
        {QStringLiteral("slug"), skill.slug},
        {QStringLiteral("name"), skill.name},
        // A skill switched off keeps every control; only its name dims.
        {QStringLiteral("nameInk"), enabled ? QStringLiteral("ink") : QStringLiteral("inkMuted")},
        {QStringLiteral("description"), skill.description},
        {QStringLiteral("showsDescription"), !skill.description.isEmpty()},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("useAccessibleName"), QStringLiteral("Use ") + skill.name},
        {QStringLiteral("needsSetup"), needsSetup},
        {QStringLiteral("needsSetupText"), MemorySkillsSectionText::needsSetup()},
        {QStringLiteral("downloading"), !skill.downloaded},
        {QStringLiteral("downloadingText"), MemorySkillsModel::stillDownloadingText()},
        {QStringLiteral("showsTry"), showsTry},
        {QStringLiteral("tryLabel"), QStringLiteral("Try")},
        {QStringLiteral("tryAccessibleName"), QStringLiteral("Try ") + skill.name},
        {QStringLiteral("tryHint"), showsTry ? MemorySkillsSectionText::tryHint(ask) : QString()},
    };
}

namespace {

// "Start here" becomes the text "START HERE", while the accessible name keeps the normal spelling
// for screen readers.
QVariantMap headerEntry(const QString &text)
{
    return {{QStringLiteral("kind"), QStringLiteral("header")},
            {QStringLiteral("text"), text.toUpper()},
            {QStringLiteral("accessibleName"), text}};
}

} // namespace

// Headers appear only when there are featured skills. Two featured and three others give header,
// two rows, header, three rows: seven entries. With none featured, the three rows stand alone, and
// with only featured ones the second header is left out.
QVariantList MemorySkillsSectionModel::listEntries(const MemorySkillsModel &model)
{
    const auto [featured, rest] = FeaturedSkills::split(model.skills(), model.featuredOrder());
    const bool canTry = bool(model.tryAsk);
    QVariantList out;
    // A skill counts as on unless its slug is in the disabled set, so one that was never switched
    // either way shows as enabled.
    const auto addRows = [&](const QList<Skill> &skills) {
        for (const Skill &skill : skills)
            out.append(rowEntry(skill, !model.disabled().contains(skill.slug), model.needsSetup().contains(skill.slug),
                                canTry));
    };
    if (!featured.isEmpty()) {
        out.append(headerEntry(MemorySkillsSectionText::startHere()));
        addRows(featured);
        if (!rest.isEmpty())
            out.append(headerEntry(MemorySkillsSectionText::moreSkills()));
    }
    addRows(rest);
    return out;
}

// ---------------------------------------------------------------- the view model

MemorySkillsSectionModel::MemorySkillsSectionModel(MemorySkillsModel *model, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_model(model), m_defaults(defaults ? defaults : &UserDefaults::standard())
{
    // One signal covers every property that can change with the model, so any of these changes
    // makes the view read them all again.
    const auto redraw = [this] { emit contentChanged(); };
    for (auto signal : {&MemorySkillsModel::skillsChanged, &MemorySkillsModel::completeChanged,
                        &MemorySkillsModel::truncatedChanged, &MemorySkillsModel::cutChanged,
                        &MemorySkillsModel::disabledChanged, &MemorySkillsModel::needsSetupChanged,
                        &MemorySkillsModel::noticeChanged})
        connect(model, signal, this, redraw);
    // Only what the rows show changes them; the rest changes the notices.
    const auto reshow = [this] { m_rows.show(entries()); };
    // The context object is `m_rows`, not `this`. Members are destroyed before the QObject base,
    // so a connection bound to `this` would outlive the rows for a moment, while this one ends
    // together with them.
    for (auto signal : {&MemorySkillsModel::skillsChanged, &MemorySkillsModel::disabledChanged,
                        &MemorySkillsModel::needsSetupChanged})
        connect(model, signal, &m_rows, reshow);
    // The signals report only later changes; without this first fill the rows would stay empty
    // until one arrives.
    reshow();
    // The Memory switch affects `memoryOn` and the notices but no row, so the rows are not rebuilt
    // here.
    m_defaults->observe(QString::fromLatin1(MemorySettings::kMemoryOnKey), this, redraw);
    // `setExplained` emits nothing itself. The change signal comes from this observer, which
    // watches the stored key rather than one caller.
    m_defaults->observe(kExplainedKey, this, [this] { emit explainedChanged(); });
}

QString MemorySkillsSectionModel::header() const
{
    return MemorySkillsSectionText::header();
}

bool MemorySkillsSectionModel::explained() const
{
    // With nothing stored this is false, so a new user gets the explanation.
    return m_defaults->boolOr(kExplainedKey, false);
}

void MemorySkillsSectionModel::setExplained(bool explained)
{
    // An unchanged value is not written. Setting false while nothing is stored therefore leaves
    // the key absent.
    if (explained == this->explained())
        return;
    m_defaults->set(kExplainedKey, explained);
}

bool MemorySkillsSectionModel::memoryOn() const
{
    return MemorySettings{m_defaults}.memoryOn();
}

QString MemorySkillsSectionModel::explainerTitle() const
{
    return MemorySkillsSectionText::explainerTitle();
}

QString MemorySkillsSectionModel::explainerText() const
{
    return MemorySkillsSectionText::explainerText();
}

QString MemorySkillsSectionModel::gotItLabel() const
{
    return MemorySkillsSectionText::gotIt();
}

QString MemorySkillsSectionModel::whatIsLabel() const
{
    return MemorySkillsSectionText::whatIs();
}

QString MemorySkillsSectionModel::importLabel() const
{
    return MemorySkillsSectionText::importLabel();
}

QString MemorySkillsSectionModel::importSymbol() const
{
    return QStringLiteral("square.and.arrow.down");
}

bool MemorySkillsSectionModel::showsEmpty() const
{
    // A model that is gone is not an empty list: this gives false, so the "No skills yet" line is
    // not shown for it.
    return m_model && m_model->skills().isEmpty();
}

QString MemorySkillsSectionModel::emptyText() const
{
    return MemorySkillsSectionText::empty();
}

// Builds the whole list on every call. Both the `entries` property and `m_rows` are fed from here,
// so the two cannot differ in how a row is made.
QVariantList MemorySkillsSectionModel::entries() const
{
    return m_model ? listEntries(*m_model) : QVariantList();
}

QStringList MemorySkillsSectionModel::notices() const
{
    return m_model ? noticeLines(*m_model, memoryOn()) : QStringList();
}

QString MemorySkillsSectionModel::openLabel() const
{
    return QStringLiteral("Open");
}

QString MemorySkillsSectionModel::openSymbol() const
{
    return QStringLiteral("doc.text");
}

QString MemorySkillsSectionModel::deleteMenuLabel() const
{
    return QStringLiteral("Delete skill\u2026");
}

QString MemorySkillsSectionModel::deleteActionLabel() const
{
    return QStringLiteral("Delete skill");
}

QString MemorySkillsSectionModel::deleteSymbol() const
{
    return QStringLiteral("trash");
}

void MemorySkillsSectionModel::dismissExplainer()
{
    setExplained(true);
}

void MemorySkillsSectionModel::showExplainer()
{
    setExplained(false);
}

void MemorySkillsSectionModel::startImport()
{
    if (m_model)
        m_model->setImporting(true);
}

// Returns a copy, so the result stays valid if the model's list changes while a caller uses it. A
// result with a value also proves the model is alive, which is why `open` and `askDelete` use
// `m_model` without a check of their own.
std::optional<Skill> MemorySkillsSectionModel::skillOf(const QString &slug) const
{
    if (!m_model)
        return std::nullopt;
    for (const Skill &skill : m_model->skills())
        if (skill.slug == slug)
            return skill;
    return std::nullopt;
}

void MemorySkillsSectionModel::open(const QString &slug)
{
    // A slug no longer in the list, as from a row pressed just after its skill went away, does
    // nothing.
    if (auto skill = skillOf(slug))
        m_model->setOpened(skill);
}

void MemorySkillsSectionModel::askDelete(const QString &slug)
{
    if (auto skill = skillOf(slug))
        m_model->askDelete(*skill);
}

void MemorySkillsSectionModel::setEnabled(const QString &slug, bool enabled)
{
    // An unknown slug stops here, so no choice is stored for a skill the list does not hold.
    if (!m_model || !skillOf(slug))
        return;
    {
        // Every writer of the list of skills switched off holds this lock,
        // so two changes never lose one another.
        const std::lock_guard guard(SkillSettings::lock());
        // Writes through the model's own settings, which need not be the `m_defaults` this object
        // was given.
        SkillSettings{m_model->settings()}.setEnabled(enabled, slug);
    }
    // Runs after the block above has released the lock. The rows draw on the model's disabled set,
    // not on the settings, so without this call they would keep the old state.
    m_model->readDisabled();
}

void MemorySkillsSectionModel::tryIt(const QString &slug)
{
    if (!m_model || !m_model->tryAsk)
        return;
    // The skill is looked up afresh, so the ask handed on is the model's current one, not the one
    // the row was drawn with. A skill without an ask is passed over.
    if (auto skill = skillOf(slug); skill && skill->tryAsk)
        m_model->tryAsk(*skill->tryAsk);
}
