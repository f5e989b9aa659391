#pragma once
// The small floating capsule that tells the person, wherever they work, that
// O.ru is listening, busy or speaking: a coloured dot and one status line near
// the bottom of the screen, above other windows, never taking focus or
// clicks. It decides nothing about dictation or speech; the status menu hands
// it the current activity on every refresh. It also plays a short cue when a
// recording starts from nothing. Main thread.
#include "oru/Speech/Conversation/CueSounds.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <QQuickView>


class ActivityHud : public QObject
{
    Q_OBJECT
public:
    enum class Kind { recording, working, speaking, none };
    struct Activity {
        Kind kind = Kind::none;
        QString text;
        bool operator==(const Activity &) const = default;
    };

    explicit ActivityHud(QObject *parent = nullptr);
    ~ActivityHud() override;

    // Shows, updates or hides the panel; called on every refresh, also when
    // nothing changed.
    void show(const Activity &activity);
    const Activity &lastActivity() const { return m_lastActivity; }

    // Plays the cue. Replaceable for tests; the live one is playCue.
    std::function<void()> cuePlayer;
    // Plays the voice conversation's "drop" cue at 60 % volume through the
    // panel's cue player (kept for the next time); silent without a sound
    // device.
    void playCue();
    // The panel's cue player, or null before the first cue.
    const CueSounds::Player *cueSound() const { return m_cue; }

    // The panel (created on first presentation, then kept), or null.
    QQuickView *panel() const { return m_panel; }
    // The dot's colour for an activity (invalid for none).
    static QColor dotColor(Kind kind);
    // Where a panel of `size` sits on a screen whose free area is `available`:
    // centred, 84 points above the bottom.
    static QPoint panelOrigin(const QRect &available, const QSize &size);

private:
    void present(const QString &text, const QColor &dot);
    QQuickView *ensurePanel();

    Activity m_lastActivity;
    QPointer<QQuickView> m_panel;
    CueSounds::Player *m_cue = nullptr;
};
