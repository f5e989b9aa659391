#pragma once
// Reporting one answer as harmful.
//
//  - ReportReason: the five reasons, in the order the sheet lists them.
//  - ReportsInFlight: the process-wide set of ids whose report request is
//    running (a message id or an errand id). Presenters begin an id before
//    their request and end it afterwards; the sheet and the report buttons
//    read it so one answer is never reported twice at the same time.
//  - ReportSheetModel: the sheet's state (reason, note clipped to 500 UTF-16
//    units on whole characters, sending, failure line) and its send step. The
//    presenter supplies the send operation, which answers true when the
//    service took the report.
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <optional>

enum class ReportReason { sexual, minors, hateful, dangerous, other };

QString toRaw(ReportReason reason);
// Exact, case-sensitive match; none for any other text.
std::optional<ReportReason> reportReasonFromRaw(const QString &raw);
QString reportReasonLabel(ReportReason reason);
QList<ReportReason> allReportReasons();

// The longest run of whole characters from the start whose UTF-16 length is
// at most `limit`; the text itself when it is short enough.
QString clipUtf16Characters(const QString &text, qsizetype limit);

class ReportsInFlight : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList ids READ idsVariant NOTIFY idsChanged)
public:
    // The installed set; without one a set made on first use.
    static ReportsInFlight &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(ReportsInFlight *reports);

    explicit ReportsInFlight(QObject *parent = nullptr) : QObject(parent) {}

    QSet<QUuid> ids() const { return m_ids; }
    // Stores a different set and notifies; an equal set is stored silently.
    void setIds(const QSet<QUuid> &ids);
    // Inserts the id and notifies (also when it was there already).
    void begin(const QUuid &id);
    // Removes the id and notifies (also when it was absent).
    void end(const QUuid &id);
    Q_INVOKABLE bool contains(const QUuid &id) const { return m_ids.contains(id); }
    QVariantList idsVariant() const;

signals:
    void idsChanged();

private:
    QSet<QUuid> m_ids;
};

class ReportSheetModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
    Q_PROPERTY(QString reason READ reasonRaw NOTIFY reasonChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(bool inFlight READ inFlight NOTIFY inFlightChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY stateChanged)
    Q_PROPERTY(QString sendInk READ sendInk NOTIFY reasonChanged)
    Q_PROPERTY(QString sendFill READ sendFill NOTIFY reasonChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY reasonChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    Q_PROPERTY(QString notePlaceholder READ notePlaceholder CONSTANT)
    Q_PROPERTY(QString sendTitle READ sendTitle CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
public:
    static constexpr qsizetype kNoteLimit = 500;
    using SendOperation = std::function<QCoro::Task<bool>(ReportReason, QString)>;

    explicit ReportSheetModel(QObject *parent = nullptr);
    ReportSheetModel(const QUuid &messageId, SendOperation onSend, QObject *parent = nullptr);

    QUuid messageId() const { return m_messageId; }
    void setMessageId(const QUuid &id);
    void setOnSend(SendOperation onSend) { m_onSend = std::move(onSend); }

    std::optional<ReportReason> reason() const { return m_reason; }
    QString reasonRaw() const { return m_reason ? toRaw(*m_reason) : QString(); }
    QString note() const { return m_note; }
    // Stores the note clipped to 500 UTF-16 units on whole characters.
    void setNote(const QString &note);
    bool sending() const { return m_sending; }
    QString failure() const { return m_failure.value_or(QString()); }
    bool hasFailure() const { return m_failure.has_value(); }
    bool inFlight() const;
    bool canSend() const { return m_reason && !m_sending && !inFlight(); }
    bool showsProgress() const { return m_sending || inFlight(); }
    // Send label and fill colours (palette role names); they follow the reason only.
    QString sendInk() const { return m_reason ? QStringLiteral("onAction") : QStringLiteral("inkFaint"); }
    QString sendFill() const { return m_reason ? QStringLiteral("action") : QStringLiteral("surface"); }
    // One row per reason: {raw, label, selected, symbol, symbolInk, fill, stroke}.
    QVariantList rows() const;

    static QString title() { return QStringLiteral("Report this answer"); }
    static QString explanation()
    {
        return QStringLiteral("This sends the answer and your note to O.ru for review. Nothing else from your chat is sent.");
    }
    static QString notePlaceholder() { return QStringLiteral("What\u2019s wrong? (optional)"); }
    static QString failureText() { return QStringLiteral("Couldn\u2019t send the report. Try again."); }
    static QString sendTitle() { return QStringLiteral("Send report"); }
    static QString cancelTitle() { return QStringLiteral("Cancel"); }

    // Picks a reason (by raw value) and clears the failure line.
    Q_INVOKABLE void choose(const QString &raw);
    void choose(ReportReason reason);
    // The Send button.
    Q_INVOKABLE void send();
    // The Cancel button and Escape.
    Q_INVOKABLE void cancel() { emit dismissRequested(); }

signals:
    void messageIdChanged();
    void reasonChanged();
    void noteChanged();
    void sendingChanged();
    void failureChanged();
    void inFlightChanged();
    void stateChanged();
    void dismissRequested();

private:
    void setSending(bool sending);
    void setFailure(std::optional<QString> failure);
    void finishSend(bool accepted);

    QUuid m_messageId;
    SendOperation m_onSend;
    std::optional<ReportReason> m_reason;
    QString m_note;
    bool m_sending = false;
    std::optional<QString> m_failure;
};
