#pragma once
// The menu-bar (tray) item's menu and everything shown with it: the errand
// section on top, the link status, opening O.ru or a new chat, system-wide
// dictation and Speak Selection, Settings and Quit; plus what the tray shows
// (picture, tool tip, accessibility label) and the activity panel. One
// refresh keeps all of it in step with the voice controllers and the errand
// presence; it runs when built, on every change they announce, and just
// before the menu opens. The items are actions of their own, in entries();
// the menu that shows them is a widget menu made of them (AppWidgets.h),
// which works (and is tested) with or without a tray to hold it. Main thread.
#include "oru/App/ActivityHud.h"
#include "oru/App/AppWidgets.h"
#include "oru/App/ErrandMenuSection.h"
#include "oru/App/StatusMenuModel.h"

#include <QImage>
#include <QObject>

#include <memory>

class QAction;

class StatusMenu : public QObject
{
    Q_OBJECT
public:
    explicit StatusMenu(QObject *parent = nullptr);
    ~StatusMenu() override;

    // The menu shown (a widget menu of entries()); null where no widget
    // application runs or the program's widgets cannot be loaded.
    QObject *menu() const { return m_menu.get(); }
    // The items, top to bottom: the errand section's, then the menu's own.
    const QList<AppMenuEntry> &entries() const { return m_entries; }
    ErrandMenuSection &errandSection() { return *m_errands; }
    ActivityHud &hud() { return *m_hud; }

    // Mirrors the controllers' and the errand presence's state on every item.
    void refresh();
    // Just before the menu shows: fresh link status, permissions and errand.
    void menuWillOpen();

    // What the tray shows, as of the last refresh.
    const QString &toolTip() const { return m_toolTip; }
    const QString &accessibilityLabel() const { return m_accessibilityLabel; }
    const StatusMenuModel::Title &title() const { return m_title; }
    bool showsDot() const { return m_showsDot; }
    QString iconDescription() const;
    QImage icon(int pixels, const QColor &ink = Qt::black) const;

    // An item by its name (the field names below), for the tray and tests.
    QAction *item(const QString &name) const;

    // The commands, as the items run them.
    void fixDictation();
    void startOrStopDictation();
    void speakSelection();
    void openDictationSettings();

    // The key under which Settings remembers the pane to open.
    static constexpr const char *kSettingsPaneKey = "oru-mac-settings-pane";

signals:
    void openMainWindowRequested();
    void newChatRequested();
    void settingsRequested();
    void quitRequested();
    // A refresh finished: the tray should take the new picture and texts.
    void refreshed();

private:
    void build();
    QAction *addItem(const QString &name, const QString &title, bool enabled = true);
    void addSeparator();
    void connectErrands();
    void applyVoice(const VoiceStatus &v);

    QList<AppMenuEntry> m_entries;
    std::unique_ptr<QObject> m_menu;
    ErrandMenuSection *m_errands = nullptr;
    ActivityHud *m_hud = nullptr;
    QString m_toolTip = QStringLiteral("O.ru is running");
    QString m_accessibilityLabel;
    StatusMenuModel::Title m_title;
    bool m_showsDot = false;
};
