/*
 * Holds the state behind reporting an answer and runs the send step, along with the shared set of
 * running reports. Choosing a reason makes sending possible; send() then starts the supplied
 * operation and its result comes back through finishSend(), which either asks for dismissal or
 * sets the failure line. The model's own sending flag and the shared set both block a second send.
 * Since several properties are derived from these two, a change in either also emits stateChanged.
 */
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Platform/ServiceSlot.h"

#include <QPointer>
#include <QTextBoundaryFinder>

QString toRaw(ReportReason reason)
{
    switch (reason) {
    case ReportReason::sexual: return QStringLiteral("sexual");
    case ReportReason::minors: return QStringLiteral("minors");
    case ReportReason::hateful: return QStringLiteral("hateful");
    case ReportReason::dangerous: return QStringLiteral("dangerous");
    case ReportReason::other: return QStringLiteral("other");
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return QStringLiteral("other");
}

std::optional<ReportReason> reportReasonFromRaw(const QString &raw)
{
    // Searches through toRaw(), so the two directions cannot disagree. A new reason also has to be
    // listed in allReportReasons(), or its raw text is not recognised here.
    for (ReportReason r : allReportReasons()) {
        if (toRaw(r) == raw)
            return r;
    }
    return std::nullopt;
}

QString reportReasonLabel(ReportReason reason)
{
    switch (reason) {
    case ReportReason::sexual: return QStringLiteral("Sexual content");
    case ReportReason::minors: return QStringLiteral("Involves minors");
    case ReportReason::hateful: return QStringLiteral("Hateful or harassing");
    case ReportReason::dangerous: return QStringLiteral("Dangerous or illegal");
    case ReportReason::other: return QStringLiteral("Something else");
    }
    return QString();
}

QList<ReportReason> allReportReasons()
{
    return {ReportReason::sexual, ReportReason::minors, ReportReason::hateful, ReportReason::dangerous,
            ReportReason::other};
}

QString clipUtf16Characters(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Moves from one character boundary to the next and keeps the last one within the limit. With
    // limit 3, "ab" followed by a two-unit emoji has boundaries 1, 2 and 4, so "ab" is returned.
    // If the first character alone exceeds the limit, the result is empty.
    for (qsizetype next = finder.toNextBoundary(); next >= 0 && next <= limit; next = finder.toNextBoundary())
        end = next;
    return text.left(end);
}

// ---------------------------------------------------------------- in flight

ReportsInFlight &ReportsInFlight::shared()
{
    return ServiceSlot<ReportsInFlight>::get([] { return new ReportsInFlight(); });
}

void ReportsInFlight::install(ReportsInFlight *reports)
{
    ServiceSlot<ReportsInFlight>::install(reports);
}

void ReportsInFlight::setIds(const QSet<QUuid> &ids)
{
    if (ids == m_ids)
        return;
    m_ids = ids;
    emit idsChanged();
}

void ReportsInFlight::begin(const QUuid &id)
{
    m_ids.insert(id);
    emit idsChanged();
}

void ReportsInFlight::end(const QUuid &id)
{
    m_ids.remove(id);
    emit idsChanged();
}

QVariantList ReportsInFlight::idsVariant() const
{
    QVariantList out;
    // QSet has no defined order, so readers should not depend on the order of this list.
    for (const QUuid &id : m_ids)
        out.append(id.toString(QUuid::WithoutBraces));
    return out;
}

// ---------------------------------------------------------------- sheet

ReportSheetModel::ReportSheetModel(QObject *parent) : ReportSheetModel(QUuid(), {}, parent) {}

ReportSheetModel::ReportSheetModel(const QUuid &messageId, SendOperation onSend, QObject *parent)
    : QObject(parent), m_messageId(messageId), m_onSend(std::move(onSend))
{
    // This connects to the set that is shared at construction, while inFlight() asks for the
    // current one, so install() belongs before the model is made.
    connect(&ReportsInFlight::shared(), &ReportsInFlight::idsChanged, this, [this] {
        emit inFlightChanged();
        emit stateChanged();
    });
}

void ReportSheetModel::setMessageId(const QUuid &id)
{
    if (id == m_messageId)
        return;
    m_messageId = id;
    emit messageIdChanged();
    // The new id may differ from the old one in whether its report is running, so the values
    // derived from that are announced as well.
    emit inFlightChanged();
    emit stateChanged();
}

bool ReportSheetModel::inFlight() const
{
    return ReportsInFlight::shared().contains(m_messageId);
}

void ReportSheetModel::setNote(const QString &note)
{
    const QString clipped = clipUtf16Characters(note, kNoteLimit);
    if (clipped == m_note) {
        // The field may hold more than the note; tell it to show the note again.
        if (clipped != note)
            emit noteChanged();
        return;
    }
    m_note = clipped;
    emit noteChanged();
}

QVariantList ReportSheetModel::rows() const
{
    QVariantList out;
    for (ReportReason r : allReportReasons()) {
        // With no reason chosen the empty optional equals none of them, and no row is selected.
        const bool selected = m_reason == r;
        out.append(QVariantMap{
            {QStringLiteral("raw"), toRaw(r)},
            {QStringLiteral("label"), reportReasonLabel(r)},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("symbol"), selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle")},
            {QStringLiteral("symbolInk"), selected ? QStringLiteral("accent") : QStringLiteral("inkFaint")},
            {QStringLiteral("fill"), selected ? QStringLiteral("tag") : QStringLiteral("surface")},
            {QStringLiteral("stroke"), selected ? QStringLiteral("accent") : QStringLiteral("line")},
        });
    }
    return out;
}

void ReportSheetModel::choose(const QString &raw)
{
    // Unknown text changes nothing, and a failure line stays up too.
    if (const auto r = reportReasonFromRaw(raw))
        choose(*r);
}

void ReportSheetModel::choose(ReportReason reason)
{
    const bool changed = m_reason != reason;
    m_reason = reason;
    // Cleared even when the same reason is picked again, whereas the reason signals below need a
    // real change.
    setFailure(std::nullopt);
    if (changed) {
        emit reasonChanged();
        emit stateChanged();
    }
}

void ReportSheetModel::send()
{
    // m_sending covers this model's own request; inFlight() covers one begun elsewhere for the
    // same id.
    if (!m_reason || m_sending || inFlight())
        return;
    // Set before the operation starts, so a send() that arrives while it is being started stops at
    // the check above.
    setSending(true);
    // Clearing the line now makes a second failure with the same text a change again, so
    // failureChanged is emitted for it.
    setFailure(std::nullopt);
    // Having no operation counts as a failed send, which also resets the sending flag.
    if (!m_onSend) {
        finishSend(false);
        return;
    }
    QCoro::Task<bool> task = m_onSend(*m_reason, m_note);
    // With this model as context, the callback is not run if the model is destroyed before the
    // task finishes.
    QCoro::connect(std::move(task), this, [this](bool accepted) { finishSend(accepted); });
}

void ReportSheetModel::finishSend(bool accepted)
{
    // The reason and note are left alone, so after a failure the same report can be sent again.
    setSending(false);
    if (accepted)
        emit dismissRequested();
    else
        setFailure(failureText());
}

void ReportSheetModel::setSending(bool sending)
{
    if (sending == m_sending)
        return;
    m_sending = sending;
    emit sendingChanged();
    emit stateChanged();
}

void ReportSheetModel::setFailure(std::optional<QString> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
}
