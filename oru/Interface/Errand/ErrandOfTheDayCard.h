#pragma once
// One post of the errand feed as a card: a header with its heading (and, when
// the host can hide today's errand, a menu that does), the title and summary,
// the clip, a note when the errand does not work on this computer, "Try it"
// (puts the ask into the chat's message field; absent with the note) and
// "Read the steps" (opens the post's page in the browser through the page
// opener). The card decides nothing about which post it shows: the guide
// makes a new card when today's errand changes. ErrandOfTheDayCard.qml lays
// it out. Interface thread.
#include "oru/Interface/Errand/ErrandClip.h"
#include "oru/Interface/Errand/ErrandPageOpener.h"
#include "oru/Interface/ErrandFeed/ErrandPost.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ErrandOfTheDayCard : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandOfTheDayCardModel)
    QML_UNCREATABLE("The errand guide makes the cards of its errands")
    Q_PROPERTY(QString postId READ postId CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(bool showsClip READ showsClip CONSTANT)
    Q_PROPERTY(ErrandClip *clip READ clip CONSTANT)
    Q_PROPERTY(QString platformNote READ platformNote CONSTANT)
    Q_PROPERTY(bool showsTryIt READ showsTryIt CONSTANT)
    Q_PROPERTY(bool canHide READ canHide CONSTANT)
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)
    Q_PROPERTY(QString tryItLabel READ tryItLabel CONSTANT)
    Q_PROPERTY(QString tryItHint READ tryItHint CONSTANT)
    Q_PROPERTY(QString readStepsLabel READ readStepsLabel CONSTANT)
    Q_PROPERTY(QString moreLabel READ moreLabel CONSTANT)
    Q_PROPERTY(QString hideLabel READ hideLabel CONSTANT)

public:
    using Fill = std::function<void(const QString &ask)>;
    using Hide = std::function<void()>;

    // `hide` empty: the card offers no menu. `open` hands the page to the
    // browser (the desktop's by default).
    ErrandOfTheDayCard(ErrandPost post, Fill fill, Hide hide, QString heading, QObject *parent = nullptr,
                       ErrandClip::Load loadPoster = {}, ErrandPageOpener::Open open = {});

    // The words this computer goes by in a post's platforms.
    static const QStringList &herePlatforms();

    const ErrandPost &post() const { return m_post; }
    QString postId() const { return m_post.id; }
    QString heading() const { return m_heading; }
    QString title() const { return m_post.title; }
    QString summary() const { return m_post.summary; }
    bool showsClip() const { return m_post.clip || m_post.poster; }
    ErrandClip *clip() const { return m_clip; }
    QString platformNote() const { return m_post.platformNote(herePlatforms()); }
    bool showsTryIt() const { return platformNote().isEmpty(); }
    bool canHide() const { return static_cast<bool>(m_hide); }
    bool reading() const { return m_reading; }
    QString tryItLabel() const { return QStringLiteral("Try it"); }
    QString tryItHint() const { return QStringLiteral("Puts the ask in the message field"); }
    QString readStepsLabel() const { return QStringLiteral("Read the steps"); }
    QString moreLabel() const { return QStringLiteral("More for the errand of the day"); }
    QString hideLabel() const { return QStringLiteral("Hide today\u2019s errand"); }

    // Hands the ask to the host, as it is.
    Q_INVOKABLE void tryIt();
    // Opens the post's page; each press opens it once.
    Q_INVOKABLE void readSteps();
    // Hides today's errand; nothing on a card without the menu.
    Q_INVOKABLE void hide();

signals:
    void readingChanged();

private:
    void setReading(bool reading);

    ErrandPost m_post;
    Fill m_fill;
    Hide m_hide;
    QString m_heading;
    ErrandClip *m_clip = nullptr;
    ErrandPageOpener *m_opener = nullptr;
    bool m_reading = false;
};
