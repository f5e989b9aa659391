/*
 * Decides what the slash popup shows and turns a listing of skills into model rows. A load begins
 * in start() or, once started, when the Memory switch changes: loadSkills() asks the services for
 * a future, and finishLoad() drops disabled skills, sorts the rest, keeps them in m_skills and
 * publishes the rows. A new filter reuses the kept list without a new listing. The free functions
 * hold the rules; the model adds the signals and a load generation that stops a replaced load from
 * overwriting a newer one.
 */
#include "oru/Interface/Kit/KitCommandPopup.h"

#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UserDefaults.h"

#include <QChar>
#include <QLocale>
#include <QSet>
#include <algorithm>

// ---------------------------------------------------------------- services and sources

KitComposerServices::~KitComposerServices() = default;

// An already finished, empty result lets the popup leave "loading" and show its message.
QFuture<QList<KitSkill>> KitComposerServices::listSkills(KitCancelFlag)
{
    return QtFuture::makeReadyFuture(QList<KitSkill>{});
}

std::recursive_mutex &KitComposerServices::suggestionDismissalsLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The popup model copies this struct, so a later install() does not reach models already built.
KitComposerSources KitComposerSources::shared()
{
    KitComposerSources s;
    s.services = InterfaceSlot<KitComposerServices>::get();
    s.defaults = &UserDefaults::standard();
    s.skillSettingsDefaults = &UserDefaults::standard();
    s.isDemo = false;
    return s;
}

void KitComposerServices::install(std::shared_ptr<KitComposerServices> services)
{
    InterfaceSlot<KitComposerServices>::install(std::move(services));
}

// ---------------------------------------------------------------- decisions

bool kitPopupShowsMemoryRow(const QString &filter)
{
    // The filter is not trimmed here: "ME" shows the row, " me" does not.
    return filter.isEmpty() || QStringLiteral("memory").startsWith(filter.toLower());
}

QString kitTrimSkillFilter(const QString &filter)
{
    auto trimmable = [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    };
    // The second loop stops at start, so a filter of blanks only, such as " \t", ends with start =
    // end = 2 and gives an empty string.
    qsizetype start = 0, end = filter.size();
    while (start < end && trimmable(filter.at(start)))
        ++start;
    while (end > start && trimmable(filter.at(end - 1)))
        --end;
    return filter.mid(start, end - start);
}

std::optional<QList<KitSkill>> kitFilterSkills(const std::optional<QList<KitSkill>> &skills, const QString &filter)
{
    const QString q = kitTrimSkillFilter(filter);
    // An absent list passes through as absent, so "still loading" is never mistaken for "nothing
    // matches".
    if (q.isEmpty() || !skills)
        return skills;
    const QLocale locale;
    const QString needle = locale.toLower(q);
    QList<KitSkill> out;
    for (const KitSkill &s : *skills) {
        if (locale.toLower(s.slug).contains(needle) || locale.toLower(s.name).contains(needle))
            out << s;
    }
    return out;
}

QList<KitSkill> kitDropDisabledSkills(const QList<KitSkill> &skills, const UserDefaults *settings)
{
    QSet<QString> disabled;
    if (settings) {
        if (const auto array = settings->arrayValue(QString::fromLatin1(kSkillsDisabledKey))) {
            bool allText = true;
            for (const DefaultsValue &v : *array) {
                const auto text = v.toString();
                if (!text) {
                    allText = false;
                    break;
                }
                disabled.insert(*text);
            }
            // One entry that is not text voids the whole setting: for ["a", 3] the set already
            // holds "a" when the loop breaks, and must be emptied.
            if (!allText)
                disabled.clear();
        }
    }
    if (disabled.isEmpty())
        return skills;
    QList<KitSkill> out;
    for (const KitSkill &s : skills)
        if (!disabled.contains(s.slug))
            out << s;
    return out;
}

QList<KitSkill> kitSortSkillsByName(QList<KitSkill> skills)
{
    // Keys are built once per skill, not at each comparison. Code points are compared because
    // QString's own order goes by UTF-16 units, which would put U+1F600 before U+FF5E. Case
    // counts: "Zoo" (90) comes before "apple" (97).
    QList<std::pair<QList<uint>, KitSkill>> keyed;
    keyed.reserve(skills.size());
    for (KitSkill &s : skills)
        keyed.append({s.name.normalized(QString::NormalizationForm_C).toUcs4(), std::move(s)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<KitSkill> out;
    out.reserve(keyed.size());
    for (auto &k : keyed)
        out << std::move(k.second);
    return out;
}

QString kitPopupEmptyText(bool memoryOn, const QString &filter)
{
    // Checked first because with Memory off the list is empty whatever the filter says.
    if (!memoryOn)
        return QStringLiteral("Turn on Memory to use skills.");
    if (filter.isEmpty())
        return QStringLiteral("No skills yet. Add one in Settings \u203A Skills.");
    return QStringLiteral("No skill matches \u201C") + filter + QStringLiteral("\u201D.");
}

QString kitSkillSubtitle(const KitSkill &skill)
{
    if (!skill.description.isEmpty())
        return skill.description;
    return QStringLiteral("Skill \u00B7 v") + skill.version;
}

// ---------------------------------------------------------------- rows

KitSkillRowsModel::KitSkillRowsModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int KitSkillRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_skills.size());
}

QVariant KitSkillRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_skills.size())
        return {};
    const KitSkill &s = m_skills.at(index.row());
    switch (role) {
    case SlugRole: return s.slug;
    case NameRole: return s.name;
    case TitleRole:
    case Qt::DisplayRole: return QStringLiteral("/") + s.slug;
    case SubtitleRole: return kitSkillSubtitle(s);
    case SymbolRole: return QStringLiteral("puzzlepiece.extension");
    case AccessibilityLabelRole: return QStringLiteral("Skill ") + s.name;
    case AccessibilityHintRole: return QStringLiteral("Puts /") + s.slug + QStringLiteral(" in the field");
    default: return {};
    }
}

// The names QML delegates use. This replaces the base class's map, so Qt::DisplayRole has no name
// here and is reached through data().
QHash<int, QByteArray> KitSkillRowsModel::roleNames() const
{
    return {{SlugRole, "slug"},         {NameRole, "name"},
            {TitleRole, "title"},       {SubtitleRole, "subtitle"},
            {SymbolRole, "symbol"},     {AccessibilityLabelRole, "accessibilityLabel"},
            {AccessibilityHintRole, "accessibilityHint"}};
}

// A reset makes views rebuild their rows, so a filter change that leaves the same matches stops at
// the comparison. countChanged() waits until the reset has ended, when count() already gives the
// new size.
void KitSkillRowsModel::setSkills(const QList<KitSkill> &skills)
{
    if (skills == m_skills)
        return;
    const bool countChanges = skills.size() != m_skills.size();
    beginResetModel();
    m_skills = skills;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// ---------------------------------------------------------------- popup model

KitCommandPopupModel::KitCommandPopupModel(QObject *parent)
    : KitCommandPopupModel(KitComposerSources::shared(), parent)
{
}

// Fills each missing source, so the other methods dereference them without a check. The defaults
// are borrowed and must outlive the model. The skills settings fall back to m_sources.defaults,
// which is why that one is filled first.
KitCommandPopupModel::KitCommandPopupModel(const KitComposerSources &sources, QObject *parent)
    : QObject(parent), m_sources(sources)
{
    if (!m_sources.services)
        m_sources.services = std::make_shared<KitComposerServices>();
    if (!m_sources.defaults)
        m_sources.defaults = &UserDefaults::standard();
    if (!m_sources.skillSettingsDefaults)
        m_sources.skillSettingsDefaults = m_sources.defaults;
    // Set before observing, so that a notification without a real change of value is ignored.
    m_lastMemoryOn = memoryOn();
    // A change of the switch, here or anywhere else, reloads the list.
    m_sources.defaults->observe(QString::fromLatin1(kMemoryOnKey), this, [this] {
        const bool on = memoryOn();
        if (on == m_lastMemoryOn)
            return;
        m_lastMemoryOn = on;
        emit changed();
        if (m_started)
            loadSkills();
    });
}

// Destroying the watcher does not stop the work behind its future; the flag tells the listing that
// nobody waits for it.
KitCommandPopupModel::~KitCommandPopupModel()
{
    if (m_cancel)
        m_cancel->store(true);
}

// Rows are refreshed before changed(), so a binding that reads section() on the signal finds rows
// that agree with it.
void KitCommandPopupModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    refreshRows();
    emit changed();
}

// A switch that was never stored counts as on.
bool KitCommandPopupModel::memoryOn() const
{
    return m_sources.defaults->boolOr(QString::fromLatin1(kMemoryOnKey), true);
}

QString KitCommandPopupModel::memorySubtitle() const
{
    return memoryOn() ? QStringLiteral("Oru writes notes. Tap to turn off.")
                      : QStringLiteral("Oru writes no notes. Tap to turn on.");
}

QString KitCommandPopupModel::memoryStatusSymbol() const
{
    return memoryOn() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("slash.circle");
}

QString KitCommandPopupModel::memoryStatusColor() const
{
    return memoryOn() ? QStringLiteral("kitGreen") : QStringLiteral("kitTertiaryLabel");
}

QString KitCommandPopupModel::memoryAccessibilityValue() const
{
    return memoryOn() ? QStringLiteral("On") : QStringLiteral("Off");
}

bool KitCommandPopupModel::showsDivider() const
{
    const auto filtered = filteredSkills();
    return showsMemoryRow() && filtered && !filtered->isEmpty();
}

QString KitCommandPopupModel::section() const
{
    const auto filtered = filteredSkills();
    if (!filtered)
        return QStringLiteral("loading");
    return filtered->isEmpty() ? QStringLiteral("message") : QStringLiteral("rows");
}

QString KitCommandPopupModel::emptyText() const
{
    return kitPopupEmptyText(memoryOn(), m_filter);
}

void KitCommandPopupModel::start()
{
    m_started = true;
    loadSkills();
}

// Turning Memory off also advances the suggestion generation, except in a demonstration; the notes
// revision is bumped in both directions.
void KitCommandPopupModel::toggleMemory()
{
    const bool on = !memoryOn();
    auto &services = *m_sources.services;
    // The switch's observer reloads the list.
    m_sources.defaults->set(QString::fromLatin1(kMemoryOnKey), on);
    if (!m_sources.isDemo && !on) {
        {
            // Reading, adding and storing form one step under the lock; otherwise two writers
            // could both read 5 and both store 6. The counter lives in the standard defaults even
            // when the model was given others.
            std::lock_guard<std::recursive_mutex> lock(services.suggestionDismissalsLock());
            UserDefaults &standard = UserDefaults::standard();
            const QString key = QString::fromLatin1(kSuggestionGenerationKey);
            // Wraps at the top of the range instead of overflowing: what counts is that it changes.
            const quint64 next = quint64(standard.int64Or(key, 0)) + 1u;
            standard.set(key, qint64(next));
        }
        // Called after the lock's scope has closed, so whatever reacts to the bump does not run
        // under this hold.
        services.bumpSuggestionRevision();
    }
    services.bumpNotesRevision();
}

void KitCommandPopupModel::chooseSkill(const QString &slug)
{
    emit insertRequested(slug);
}

void KitCommandPopupModel::loadSkills()
{
    // From here on, a finishLoad() carrying an earlier number is ignored.
    const quint64 generation = ++m_generation;
    if (m_cancel)
        m_cancel->store(true);
    // A new flag instead of resetting the old one: the replaced listing still shares that one and
    // must keep reading true.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    if (m_watcher) {
        // deleteLater() leaves the old watcher alive until the event loop runs. Its handler reads
        // m_watcher, which may be another watcher by then, so it is disconnected first.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    // This path ends within the call: skillsLoaded() is emitted before loadSkills() returns.
    if (!memoryOn()) {
        finishLoad(generation, {}); // no folder is touched
        return;
    }
    QFuture<QList<KitSkill>> future;
    // The listing can fail before it hands out a future; that ends like a failed future, with an
    // empty list.
    try {
        future = m_sources.services->listSkills(m_cancel);
    } catch (...) {
        finishLoad(generation, {});
        return;
    }
    m_watcher = new QFutureWatcher<QList<KitSkill>>(this);
    // Connected before setFuture(), so a future that is already finished is not missed.
    connect(m_watcher, &QFutureWatcherBase::finished, this, [this, generation] {
        auto *watcher = m_watcher;
        QList<KitSkill> listed;
        try {
            const QFuture<QList<KitSkill>> f = watcher->future();
            // result() needs a stored result, so a cancelled or empty future leaves the list
            // empty.
            if (!f.isCanceled() && f.resultCount() > 0)
                listed = f.result();
        } catch (...) {
            listed.clear(); // a failed listing shows as an empty list
        }
        finishLoad(generation, listed);
    });
    m_watcher->setFuture(future);
}

void KitCommandPopupModel::finishLoad(quint64 generation, QList<KitSkill> listed)
{
    if (generation != m_generation)
        return; // a newer load replaced this one
    // Assigning even an empty list ends the "loading" state. Disabled skills are dropped here and
    // not while filtering, so a change to that setting shows after the next load.
    m_skills = kitSortSkillsByName(kitDropDisabledSkills(listed, m_sources.skillSettingsDefaults));
    refreshRows();
    emit changed();
    emit skillsLoaded();
}

// While the list is absent the rows are simply empty; section() tells the view that it is loading.
void KitCommandPopupModel::refreshRows()
{
    m_rows.setSkills(filteredSkills().value_or(QList<KitSkill>{}));
}
