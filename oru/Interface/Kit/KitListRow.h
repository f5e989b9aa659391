#pragma once
// The row of the history list of conversations and errands: a category
// circle (with the running arc or the waiting badge), title and summary, the
// relative date and an optional pin. KitListRowModel holds every decision the
// row makes; KitListRow.qml draws it.
#include "oru/Client/ToolCategories.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <QtQml/qqmlregistration.h>

// The kinds of errands (and chats for conversations) and their raw texts
// belong to the history area; a row given a text that is no kind draws the
// general circle rather than none.
TaskCategory taskCategoryFromRaw(const QString &raw);

enum class KitRowBadge { none, running, waiting };
QString toRaw(KitRowBadge badge);
KitRowBadge kitRowBadgeFromRaw(const QString &raw);

struct KitCategoryLook
{
    QString symbol;
    double symbolSize = 20;
    QString tintName;   // resolved by kitNamedColor
    bool operator==(const KitCategoryLook &) const = default;
};
KitCategoryLook kitCategoryLook(TaskCategory category);

// Circle fill opacity: 0.35 highlighted, else 0.18.
double kitCircleFillOpacity(bool highlighted);

// The badge's spoken default: "Running", "Needs you", none.
std::optional<QString> kitBadgeDefaultStatus(KitRowBadge badge);

// Title; "Pinned" when pinned; status (or the badge default); summary; the
// time text. Absent items are dropped, empty ones kept, joined with ", ".
QString kitRowAccessibilityLabel(const QString &title, bool pinned, KitRowBadge badge,
                                 const std::optional<QString> &status, const QString &summary,
                                 const QString &timeText);

// The short relative time of `date` seen at `now`, in the system time zone's
// calendar and `locale` (relativeTimeText of oru/Platform/RelativeTime.h):
// "Just now" under 60 s; "N min ago" under an hour; then by calendar days
// between the two days' starts: 0 -> "N hr ago", 1 -> "Yesterday", 2..6 -> the
// weekday name, 7 or more -> the localized "MMMd" date ("yMMMd" when the year
// differs from now's).
QString kitRelativeTimeText(const QDateTime &date, const QDateTime &now, const QLocale &locale = QLocale());

// Milliseconds from `now` to the start of the next minute (1..60000).
qint64 msUntilNextMinute(const QDateTime &now);

// A clock that ticks at the start of every minute (shared by rows).
class KitMinuteClock : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitClock)
    QML_SINGLETON
    Q_PROPERTY(QDateTime now READ now NOTIFY ticked)
public:
    explicit KitMinuteClock(QObject *parent = nullptr);
    QDateTime now() const { return m_now; }
    // Tests and pictures: a fixed time (invalid restores the live clock).
    Q_INVOKABLE void setFixedTime(const QDateTime &time);

signals:
    void ticked();

private:
    void tick();
    void schedule();

    QDateTime m_now;
    QDateTime m_fixed;
    QTimer m_timer;
};

class KitListRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY changed)
    Q_PROPERTY(QString badge READ badge WRITE setBadge NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString summary READ summary WRITE setSummary NOTIFY changed)
    Q_PROPERTY(QDateTime date READ date WRITE setDate NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY changed)
    Q_PROPERTY(bool highlighted READ highlighted WRITE setHighlighted NOTIFY changed)
    // status: a string when present; undefined/null when absent.
    Q_PROPERTY(QVariant status READ status WRITE setStatus NOTIFY changed)
    // The time the date is shown against (the minute clock's tick).
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY changed)

    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(double symbolSize READ symbolSize NOTIFY changed)
    Q_PROPERTY(QString tintName READ tintName NOTIFY changed)
    Q_PROPERTY(double fillOpacity READ fillOpacity NOTIFY changed)
    Q_PROPERTY(bool showsArc READ showsArc NOTIFY changed)
    Q_PROPERTY(bool showsWaitingBadge READ showsWaitingBadge NOTIFY changed)
    // A row rebound to another item sets each reading in turn: the relative
    // date is read again only when the date or the clock changed, and the
    // spoken label once after a run of changes rather than after each.
    Q_PROPERTY(QString dateText READ dateText NOTIFY dateTextChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY accessibilityLabelChanged)
public:
    // Layout numbers of the row (points).
    static constexpr double kSpacing = 8, kTextSpacing = 4, kVerticalPadding = 12, kMinSpacer = 4;
    static constexpr double kCircle = 44, kTitleSize = 16, kSummarySize = 14, kDateSize = 13, kPinSize = 10;
    static constexpr double kBadgeSize = 16, kBadgeGlyphSize = 9, kBadgeRing = 1.5, kBadgeOffset = 2;

    explicit KitListRowModel(QObject *parent = nullptr);

    QString category() const { return toRaw(m_category); }
    void setCategory(const QString &raw);
    TaskCategory categoryValue() const { return m_category; }
    QString badge() const { return toRaw(m_badge); }
    void setBadge(const QString &raw);
    KitRowBadge badgeValue() const { return m_badge; }
    QString title() const { return m_title; }
    void setTitle(const QString &v);
    QString summary() const { return m_summary; }
    void setSummary(const QString &v);
    QDateTime date() const { return m_date; }
    void setDate(const QDateTime &v);
    bool pinned() const { return m_pinned; }
    void setPinned(bool v);
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool v);
    QVariant status() const;
    void setStatus(const QVariant &v);
    void setStatusText(const std::optional<QString> &v);
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime &v);

    QString symbol() const { return kitCategoryLook(m_category).symbol; }
    double symbolSize() const { return kitCategoryLook(m_category).symbolSize; }
    QString tintName() const { return kitCategoryLook(m_category).tintName; }
    double fillOpacity() const { return kitCircleFillOpacity(m_highlighted); }
    bool showsArc() const { return m_badge == KitRowBadge::running; }
    bool showsWaitingBadge() const { return m_badge == KitRowBadge::waiting; }
    // Against `now` (the minute tick).
    QString dateText() const;
    // Spoken against the current time.
    QString accessibilityLabel() const;

signals:
    // Any reading changed (the spoken label's notice follows later).
    void changed();
    void dateTextChanged();
    void accessibilityLabelChanged();

private:
    // Emits changed now and the spoken label's notice once the run of
    // changes is over (when control is back in the event loop).
    void readingsChanged();

    bool m_labelNoticeQueued = false;
    TaskCategory m_category = TaskCategory::general;
    KitRowBadge m_badge = KitRowBadge::none;
    QString m_title, m_summary;
    QDateTime m_date;
    bool m_pinned = false, m_highlighted = false;
    std::optional<QString> m_status;
    QDateTime m_now;
};
