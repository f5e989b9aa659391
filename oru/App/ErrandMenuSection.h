#pragma once
// The errand running now, at the top of the menu-bar item's menu: its title,
// its current step, "Open Errand" and, when it can be stopped, "Stop Errand".
// It also words the status item's accessibility label and decides whether the
// status icon carries its dot. The section only shows the sighting it is
// given and forwards the two commands to the callbacks its owner sets.
// Main thread.
#include "oru/App/ErrandMenuSectionPresence.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <QList>

class QAction;

class ErrandMenuSection : public QObject
{
    Q_OBJECT
public:
    explicit ErrandMenuSection(QObject *parent = nullptr);
    ~ErrandMenuSection() override;

    // Opens an errand's conversation (or the errand itself when it has none).
    std::function<void(const QUuid &)> open;
    // Stops an errand.
    std::function<void(const ErrandActivityState &)> stop;

    // The section's five items in their order, for the top of a menu; they
    // show nothing until update() is given a sighting.
    QList<QAction *> items();
    // Shows `sighting` (none: the section takes no room).
    void update(const std::optional<ErrandSighting> &sighting);
    const std::optional<ErrandSighting> &sighting() const { return m_sighting; }

    // The item actions; without a sighting they do nothing.
    void openErrand();
    void stopErrand();

    // The status item's accessibility label around `base` (its tool tip).
    QString statusLabel(const QString &base) const;
    // Whether the status icon shows its dot for `sighting`.
    static bool showsDot(const std::optional<ErrandSighting> &sighting);
    // The step line's text: the step, and how many more errands run.
    static QString stepText(const ErrandActivityState &state);

    QAction *titleLine() const { return m_titleLine; }
    QAction *stepLine() const { return m_stepLine; }
    QAction *openItem();
    QAction *stopItem();
    QAction *separator() const { return m_separator; }

private:
    std::optional<ErrandSighting> m_sighting;
    QAction *m_titleLine = nullptr;
    QAction *m_stepLine = nullptr;
    QAction *m_openItem = nullptr;
    QAction *m_stopItem = nullptr;
    QAction *m_separator = nullptr;
};
