#pragma once
// Shows a streaming answer at a steady pace: the text on screen (`shown`) is
// copied from the message's `content` at most once every 100 ms while its
// status is "streaming"; each copy that changes the text raises displayGrew
// (the owner keeps the transcript following the answer). Until something is
// shown the view draws its placeholder.
//
// The message is any object with the properties `content` and `statusRaw`
// (the chat's Message); one that also counts the changes of its text that
// were not appends (`contentRewrites`, as the chat's Message does) lets a
// refresh know the text only grew, so nothing downstream compares the
// part it already had. A `filter` turns the content into the shown text
// (e.g. without parts the person never sees); without one the content is
// shown as it is. The placeholder goes as soon as the content has any text,
// even text the filter hides. The refresh runs while `active` is true (the view is
// on screen); it stops on the first pass that finds the message no longer
// streaming, after copying the final content in that pass.
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// What a streaming view shows of a message's content. It is given each new
// content in turn and may keep what it learned from the last one, so that a
// content that only grew costs only its new end (an answer refreshes ten
// times a second while it streams and may be 100 KB long).
class StreamingTextFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // `kept`: how many leading units of `content` are known to be those of
    // the content this filter was given last (-1: nothing is known; the
    // filter then finds out for itself).
    virtual QString shownFor(const QString &content, qsizetype kept) = 0;
    // How many leading units of the text the last shownFor gave are known
    // to be those of the text it gave before; -1 when that is not known.
    virtual qsizetype shownKept() const { return -1; }
    // The text the last shownFor gave is shown, grown (as displayGrew): its
    // owner hears it here, in C++, with no script handler called at every
    // refresh.
    virtual void shownGrew() {}
};

class StreamingAnswerText : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // A StreamingTextFilter, or none.
    Q_PROPERTY(QObject *filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString shown READ shown NOTIFY shownChanged)
    // Told only when the placeholder comes or goes: a binding on it is not
    // run again at every refresh of the shown text.
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY showsPlaceholderChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
public:
    static constexpr int kRefreshMs = 100;

    enum class Status { done, streaming, error, queued };
    // "done", "streaming", "error", "queued"; anything else counts as done.
    static Status statusFromRaw(const QString &raw);

    explicit StreamingAnswerText(QObject *parent = nullptr);

    QObject *message() const { return m_message; }
    void setMessage(QObject *message);
    bool active() const { return m_active; }
    void setActive(bool active);
    QString shown() const { return m_shown; }
    // How many leading units of `shown` are known to be as they were before
    // its last change (-1: not known); a reader of the text that grew need
    // not compare that part.
    qsizetype shownKept() const { return m_shownKept; }
    bool showsPlaceholder() const { return m_content.isEmpty(); }
    // Whether the message holds any text now, shown or not yet (a refresh
    // copies it at most once every 100 ms, so a stream that has begun may
    // show nothing for that long).
    bool hasContent() const;
    QObject *filter() const { return m_filter; }
    void setFilter(QObject *filter);
    bool refreshing() const { return m_running; }

signals:
    void messageChanged();
    void activeChanged();
    void filterChanged();
    void shownChanged();
    void showsPlaceholderChanged();
    void refreshingChanged();
    // The message's text changed (after `shown` took the new value).
    void displayGrew();

private:
    void start();
    void stop();
    void pass(quint64 generation);
    void setRunning(bool running);
    // Sets m_shown (and m_shownKept) for `content`, given that `kept`
    // leading units of it are those of m_content (-1: not known).
    void show(const QString &content, qsizetype kept);
    // The message's property `name`, read through the property found when
    // the message was given (a dynamic property by its name).
    QVariant read(const QMetaProperty &property, const char *name) const;

    QPointer<QObject> m_message;
    // The message's `content`, `contentRewrites` and `statusRaw`, looked up
    // once per message: found by name at every refresh, each was a walk
    // through all the message's property names.
    QMetaProperty m_contentProperty;
    QMetaProperty m_rewritesProperty;
    QMetaProperty m_statusProperty;
    bool m_active = false;
    bool m_running = false;
    QPointer<StreamingTextFilter> m_filter;
    // The content last copied, and what of it is shown.
    QString m_content;
    QString m_shown;
    qsizetype m_shownKept = -1;
    // The message's count of rewrites when m_content was read; none when it
    // keeps no count or another message was given since.
    std::optional<qint64> m_rewritesSeen;
    quint64 m_generation = 0;
};
