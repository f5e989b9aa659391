#pragma once
// The Settings window's tabs and panes, and the one setting the window keeps:
// the selected pane, stored as text under "oru-mac-settings-pane" so the
// window reopens where the person left it. Other parts of the program write
// that key and then open Settings to show a chosen pane.
//
// A stored text that is exactly a pane's raw value selects that pane's tab;
// any other text (wrong case, empty, unknown) shows the Appearance tab on its
// Appearance pane and stays stored until the person picks a tab or a segment.
// Picking a tab always opens it on its first pane.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class UserDefaults;

enum class SettingsTab { account, appearance, agent, storage, privacy };
enum class SettingsPane { general, account, externalBrain, memory, dictation, privacy, storage, tasks };

namespace SettingsPanes {

inline constexpr const char *kSelectedPaneKey = "oru-mac-settings-pane";
inline constexpr const char *kDefaultPane = "general";

// Every tab in window order; every pane in declaration order.
const QList<SettingsTab> &tabs();
const QList<SettingsPane> &panes();

QString raw(SettingsTab tab);
QString raw(SettingsPane pane);
// The tab title: the raw value with its first letter in capitals.
QString title(SettingsTab tab);
// The symbol shown beside the title (the kit's symbol names).
QString symbol(SettingsTab tab);
// The tab's panes, first pane first; never empty.
const QList<SettingsPane> &panesOf(SettingsTab tab);

SettingsTab tabOf(SettingsPane pane);
QString segmentLabel(SettingsPane pane);
// The fixed height the pane's content is given, in points.
int contentHeight(SettingsPane pane);

// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<SettingsPane> paneFromRaw(const QString &text);
// The tab a stored text selects: its pane's tab, or Appearance when it is no pane.
SettingsTab tabOfStored(const QString &text);
// The pane a tab shows for the stored text: the stored pane when it belongs
// to the tab, else the tab's first pane (so Appearance shows "general" when
// the stored text is no pane).
SettingsPane paneShownIn(SettingsTab tab, const QString &stored);

} // namespace SettingsPanes

// The window's root: which tab shows, its segments and its pane. It reads and
// writes only the stored pane and follows that key while open, so a value
// written elsewhere takes effect at once. Interface thread.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window's scene")
    // [{raw, title, symbol}] in window order.
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(int tabIndex READ tabIndex NOTIFY selectionChanged)
    // The selected pane's raw value as shown (not what is stored when that is no pane).
    Q_PROPERTY(QString pane READ pane NOTIFY selectionChanged)
    // [{raw, label}] of the selected tab; empty when it holds one pane.
    Q_PROPERTY(QVariantList segments READ segments NOTIFY selectionChanged)
    Q_PROPERTY(int segmentIndex READ segmentIndex NOTIFY selectionChanged)
    Q_PROPERTY(int contentHeight READ contentHeight NOTIFY selectionChanged)
    Q_PROPERTY(QString pickerLabel READ pickerLabel CONSTANT)
    Q_PROPERTY(int width READ width CONSTANT)

public:
    // Null: the standard settings.
    explicit SettingsViewModel(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    QVariantList tabs() const;
    SettingsTab tab() const;
    int tabIndex() const;
    QString pane() const;
    QVariantList segments() const;
    int segmentIndex() const;
    int contentHeight() const;
    QString pickerLabel() const { return QStringLiteral("Show"); }
    int width() const { return 680; }
    QString stored() const;

    // The person clicked a tab: its first pane is stored.
    Q_INVOKABLE void chooseTab(int index);
    // The person picked a segment (a pane's raw value); unknown texts are ignored.
    Q_INVOKABLE void choosePane(const QString &raw);

signals:
    void selectionChanged();

private:
    UserDefaults &m_defaults;
};
