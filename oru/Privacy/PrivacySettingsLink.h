#pragma once
// One "open the privacy settings" link as a settings row or menu item shows
// it: a button while the desktop has a settings panel we can open, else the
// words that tell the person what to turn on. A failed open turns the button
// into those words too, so the person is never left with a link that does
// nothing. Interface thread only.
#include "oru/Privacy/PrivacySettingsPane.h"

#include <QObject>
#include <QString>

class PrivacySettingsLink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool opensPanel READ opensPanel NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
    // Empty while the link can open a panel.
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)

public:
    // Whether a program is installed (looked up on the PATH when not given).
    using ProgramFinder = std::function<bool(const QString &program)>;

    explicit PrivacySettingsLink(PrivacyPane pane, SettingsPanelOpener opener = {}, ProgramFinder finder = {},
                                 QObject *parent = nullptr);

    bool opensPanel() const { return m_opensPanel; }
    QString buttonLabel() const;
    QString explanation() const;

    // Opens the pane's panel; on failure the row shows the explanation instead.
    Q_INVOKABLE bool open();

signals:
    void changed();

private:
    PrivacyPane m_pane;
    SettingsPanelOpener m_opener;
    bool m_opensPanel = false;
};
