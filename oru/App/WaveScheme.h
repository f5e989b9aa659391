#pragma once
// Puts every window of the program in the wave's colour scheme.
//
// The kit's palette already resolves its colours for the wave ("oru-wave":
// "day" light, "night" and "sunset" dark, anything else as the desktop asks,
// see waveColorScheme). Qt Quick's own controls (menus, buttons, fields,
// scroll bars) draw from the window's palette instead, which follows the
// desktop. WaveScheme gives each window it is handed a palette made of the
// kit's colours for the wave's scheme, with the kit's accent as the tint, and
// gives it again whenever the wave or the desktop's appearance changes, so
// open windows change colours in place (their content is kept; only the
// colours are bound anew). Interface thread.
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <optional>

class Appearance;
class KitPaletteObject;
class QQuickWindow;
class UserDefaults;

class WaveScheme : public QObject
{
    Q_OBJECT
public:
    // Null arguments mean the standard instances.
    explicit WaveScheme(Appearance *appearance = nullptr, UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~WaveScheme() override;

    // The appearance windows are drawn in now.
    bool dark() const;
    // The palette windows get now.
    QPalette palette() const;

    // Gives `window` the palette now and after every change, while it lives.
    void apply(QQuickWindow *window);

    // The control palette of the kit's colours in one appearance.
    static QPalette controlPalette(const KitPaletteObject &kit);

signals:
    // The wave or the desktop's appearance changed; windows were given the new palette.
    void changed();

private:
    void reapply();
    static bool give(QQuickWindow &window, const QPalette &palette);

    KitPaletteObject *m_kit;
    QList<QPointer<QQuickWindow>> m_windows;
};
