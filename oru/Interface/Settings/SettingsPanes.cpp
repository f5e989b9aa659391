/*
 * Turns one stored text into everything the Settings window shows. Two constant tables hold the
 * facts about tabs and panes, and the functions of the namespace look rows up in them or match a
 * text against their raw values. The view model caches nothing: its selection getters read the
 * stored text again and derive tab, pane, segments and height from it. The choosing methods only
 * write that text; the observer set up in the constructor then emits `selectionChanged`, which
 * makes bound properties read anew.
 */
#include "oru/Interface/Settings/SettingsPanes.h"

#include "oru/Platform/UserDefaults.h"

namespace {

struct TabRow
{
    SettingsTab tab;
    const char *raw;
    const char *symbol;
};

struct PaneRow
{
    SettingsPane pane;
    const char *raw;
    SettingsTab tab;
    const char *label;
    int height;
};

// Row order is the window order: `tabIndex` and `chooseTab` both count positions in this table, so
// moving a row moves its tab.
constexpr TabRow kTabs[] = {
    {SettingsTab::account, "account", "creditcard"},     {SettingsTab::appearance, "appearance", "paintbrush"},
    {SettingsTab::agent, "agent", "checklist"},          {SettingsTab::storage, "storage", "archivebox"},
    {SettingsTab::privacy, "privacy", "lock.shield"},
};

// Each pane needs a row, because a raw value absent from this table is not accepted by
// `paneFromRaw` and the pane could not be stored or selected.
constexpr PaneRow kPanes[] = {
    {SettingsPane::general, "general", SettingsTab::appearance, "Appearance", 220},
    {SettingsPane::account, "account", SettingsTab::account, "Account", 420},
    {SettingsPane::externalBrain, "externalBrain", SettingsTab::agent, "External Brain", 600},
    {SettingsPane::memory, "memory", SettingsTab::agent, "Memory", 440},
    {SettingsPane::dictation, "dictation", SettingsTab::appearance, "Voice", 560},
    {SettingsPane::privacy, "privacy", SettingsTab::privacy, "Privacy", 560},
    {SettingsPane::storage, "storage", SettingsTab::storage, "Storage", 220},
    {SettingsPane::tasks, "tasks", SettingsTab::agent, "Errands", 640},
};

const TabRow &rowOf(SettingsTab tab)
{
    for (const TabRow &row : kTabs)
        if (row.tab == tab)
            return row;
    // Reached only by a value without a row; returning the first row keeps the reference valid.
    return kTabs[0];
}

const PaneRow &rowOf(SettingsPane pane)
{
    for (const PaneRow &row : kPanes)
        if (row.pane == pane)
            return row;
    return kPanes[0];
}

} // namespace

namespace SettingsPanes {

const QList<SettingsTab> &tabs()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid for callers that hold it.
    static const QList<SettingsTab> all = [] {
        QList<SettingsTab> out;
        for (const TabRow &row : kTabs)
            out << row.tab;
        return out;
    }();
    return all;
}

const QList<SettingsPane> &panes()
{
    static const QList<SettingsPane> all = [] {
        QList<SettingsPane> out;
        for (const PaneRow &row : kPanes)
            out << row.pane;
        return out;
    }();
    return all;
}

QString raw(SettingsTab tab) { return QString::fromLatin1(rowOf(tab).raw); }
QString raw(SettingsPane pane) { return QString::fromLatin1(rowOf(pane).raw); }

QString title(SettingsTab tab)
{
    QString text = raw(tab);
    // Indexing the first character of an empty string is out of range, hence the check; "storage"
    // becomes "Storage".
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString symbol(SettingsTab tab) { return QString::fromLatin1(rowOf(tab).symbol); }

// These lists must agree with the tab column of `kPanes`. `paneShownIn` accepts a stored pane only
// when `tabOf` names the same tab, so a pane listed here under another tab would appear as a
// segment that cannot stay selected.
const QList<SettingsPane> &panesOf(SettingsTab tab)
{
    // The order inside a tab is its own, not the declaration order.
    static const QList<SettingsPane> account{SettingsPane::account};
    static const QList<SettingsPane> appearance{SettingsPane::general, SettingsPane::dictation};
    static const QList<SettingsPane> agent{SettingsPane::memory, SettingsPane::tasks, SettingsPane::externalBrain};
    static const QList<SettingsPane> storage{SettingsPane::storage};
    static const QList<SettingsPane> privacy{SettingsPane::privacy};
    switch (tab) {
    case SettingsTab::account:
        return account;
    case SettingsTab::appearance:
        return appearance;
    case SettingsTab::agent:
        return agent;
    case SettingsTab::storage:
        return storage;
    case SettingsTab::privacy:
        return privacy;
    }
    // The switch covers every enumerator, so only a value cast from outside the enum gets here.
    return appearance;
}

SettingsTab tabOf(SettingsPane pane) { return rowOf(pane).tab; }
QString segmentLabel(SettingsPane pane) { return QString::fromLatin1(rowOf(pane).label); }
int contentHeight(SettingsPane pane) { return rowOf(pane).height; }

std::optional<SettingsPane> paneFromRaw(const QString &text)
{
    for (const PaneRow &row : kPanes)
        if (text == QLatin1String(row.raw))
            return row.pane;
    return std::nullopt;
}

SettingsTab tabOfStored(const QString &text)
{
    const auto pane = paneFromRaw(text);
    return pane ? tabOf(*pane) : SettingsTab::appearance;
}

// With "tasks" stored, the agent tab shows tasks, while the storage tab falls back to its own
// first pane, storage. `first()` relies on `panesOf` never giving an empty list.
SettingsPane paneShownIn(SettingsTab tab, const QString &stored)
{
    const auto pane = paneFromRaw(stored);
    if (pane && tabOf(*pane) == tab)
        return *pane;
    return panesOf(tab).first();
}

} // namespace SettingsPanes

// The settings are held by reference, so an object passed in must outlive this model.
SettingsViewModel::SettingsViewModel(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    m_defaults.observe(QString::fromLatin1(SettingsPanes::kSelectedPaneKey), this,
                       [this] { emit selectionChanged(); });
}

// The default applies only when the lookup yields no string; an unknown stored text is returned as
// it is and resolved later by `tabOfStored` and `paneShownIn`.
QString SettingsViewModel::stored() const
{
    return m_defaults.stringOr(QString::fromLatin1(SettingsPanes::kSelectedPaneKey),
                               QString::fromLatin1(SettingsPanes::kDefaultPane));
}

QVariantList SettingsViewModel::tabs() const
{
    QVariantList out;
    for (SettingsTab tab : SettingsPanes::tabs())
        out << QVariantMap{{QStringLiteral("raw"), SettingsPanes::raw(tab)},
                           {QStringLiteral("title"), SettingsPanes::title(tab)},
                           {QStringLiteral("symbol"), SettingsPanes::symbol(tab)}};
    return out;
}

SettingsTab SettingsViewModel::tab() const { return SettingsPanes::tabOfStored(stored()); }

// `tabOfStored` yields only tabs present in the table, so the search succeeds; a stored "privacy"
// gives 4.
int SettingsViewModel::tabIndex() const { return int(SettingsPanes::tabs().indexOf(tab())); }

QString SettingsViewModel::pane() const { return SettingsPanes::raw(SettingsPanes::paneShownIn(tab(), stored())); }

QVariantList SettingsViewModel::segments() const
{
    QVariantList out;
    const QList<SettingsPane> &panes = SettingsPanes::panesOf(tab());
    // A single pane leaves nothing to choose between, so the list stays empty.
    if (panes.size() < 2)
        return out;
    for (SettingsPane pane : panes)
        out << QVariantMap{{QStringLiteral("raw"), SettingsPanes::raw(pane)},
                           {QStringLiteral("label"), SettingsPanes::segmentLabel(pane)}};
    return out;
}

// The tab is read once so that the list and the shown pane belong together: a stored "tasks"
// selects the agent tab and gives 1, after memory.
int SettingsViewModel::segmentIndex() const
{
    const SettingsTab shown = tab();
    return int(SettingsPanes::panesOf(shown).indexOf(SettingsPanes::paneShownIn(shown, stored())));
}

int SettingsViewModel::contentHeight() const
{
    return SettingsPanes::contentHeight(SettingsPanes::paneShownIn(tab(), stored()));
}

// Index 2 is the agent tab and stores "memory", even if another pane of that tab was showing. An
// index outside the list changes nothing.
void SettingsViewModel::chooseTab(int index)
{
    const QList<SettingsTab> &all = SettingsPanes::tabs();
    if (index < 0 || index >= all.size())
        return;
    m_defaults.set(QString::fromLatin1(SettingsPanes::kSelectedPaneKey),
                   DefaultsValue(SettingsPanes::raw(SettingsPanes::panesOf(all[index]).first())));
}

// Any known pane is accepted, including one of another tab, in which case the tab changes with it.
void SettingsViewModel::choosePane(const QString &raw)
{
    if (!SettingsPanes::paneFromRaw(raw))
        return;
    m_defaults.set(QString::fromLatin1(SettingsPanes::kSelectedPaneKey), DefaultsValue(raw));
}
