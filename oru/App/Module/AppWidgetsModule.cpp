// The program's widgets (AppWidgets.h), built as the program's module
// "oru-widgets": only this file uses the widget toolkit.
#include "oru/App/AppWidgets.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSpacerItem>
#include <QSystemTrayIcon>

#define ORU_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

class WidgetTrayItem final : public AppTrayItem
{
public:
    WidgetTrayItem(QMenu *menu, const std::function<void()> &clicked)
    {
        m_tray.setContextMenu(menu);
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, &m_tray,
                         [clicked](QSystemTrayIcon::ActivationReason reason) {
            // A click on the item itself, not on its menu.
            if (reason == QSystemTrayIcon::Trigger && clicked)
                clicked();
        });
    }
    void setIcon(const QImage &picture) override { m_tray.setIcon(QIcon(QPixmap::fromImage(picture))); }
    void setToolTip(const QString &text) override { m_tray.setToolTip(text); }
    void show() override { m_tray.show(); }
    void hide() override { m_tray.hide(); }

private:
    QSystemTrayIcon m_tray;
};

} // namespace

ORU_MODULE_ENTRY QGuiApplication *oru_widgets_application(int &argc, char **argv)
{
    return new QApplication(argc, argv);
}

ORU_MODULE_ENTRY bool oru_widgets_tray_available()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
}

ORU_MODULE_ENTRY QObject *oru_widgets_menu(const QList<AppMenuEntry> &entries, const std::function<void()> &opens)
{
    auto *menu = new QMenu;
    for (const AppMenuEntry &entry : entries) {
        if (!entry.action)
            continue;
        if (!entry.submenu.isEmpty()) {
            // The submenu goes with the menu; its items stay their owner's.
            auto *submenu = new QMenu(menu);
            submenu->addActions(entry.submenu);
            entry.action->setMenu(submenu);
        }
        menu->addAction(entry.action);
    }
    if (opens)
        QObject::connect(menu, &QMenu::aboutToShow, menu, opens);
    return menu;
}

ORU_MODULE_ENTRY AppTrayItem *oru_widgets_tray_item(QObject *menu, const std::function<void()> &clicked)
{
    return new WidgetTrayItem(qobject_cast<QMenu *>(menu), clicked);
}

ORU_MODULE_ENTRY QObject *oru_widgets_refusal_notice(const QStringList &problems)
{
    auto *notice = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(AppRefusalNotice::kTitle),
                                   QString::fromLatin1(AppRefusalNotice::kHeadline), QMessageBox::Close);
    notice->setObjectName(QString::fromLatin1(AppRefusalNotice::kObjectName));
    notice->setInformativeText(problems.join(QStringLiteral("\n\n")));
    // The person may want to copy a path or a variable's name from it.
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough that a path stays on one line and a short reason does not
    // wrap after every word; the box sizes itself to its labels otherwise.
    if (auto *grid = qobject_cast<QGridLayout *>(notice->layout())) {
        grid->addItem(new QSpacerItem(AppRefusalNotice::kWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return notice;
}

ORU_MODULE_ENTRY bool oru_widgets_show_refusal(int &argc, char **argv, const QStringList &problems)
{
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(AppRefusalNotice::kTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("ai.quoril.oru"));
    // A display that could not be opened fell to the offscreen platform,
    // where nobody would see the notice.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal")))
        return false;
    const std::unique_ptr<QObject> notice(oru_widgets_refusal_notice(problems));
    static_cast<QMessageBox *>(notice.get())->exec();
    return true;
}
