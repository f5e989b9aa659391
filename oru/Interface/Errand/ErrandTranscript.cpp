/*
 * Turns the runner's live record into what the transcript view shows. A record change runs follow,
 * which derives lines from the steps, merges them into the row model, refreshes the question,
 * delivery and result cards, and compares closing marks to see whether something new stands at the
 * end. The show flags are not cached but read the record when asked, so taskChanged goes out last,
 * once rows and cards are up to date. The runner is held weakly, and without it the flags read
 * false.
 */
#include "oru/Interface/Errand/ErrandTranscript.h"

#include "oru/Errands/Presence/ErrandCapsule.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Interface/Errand/ErrandRegistration.h"

#include <QSet>
#include <utility>

// ---------------------------------------------------------------- lines

bool ErrandAddCreditsButton::shows(const TaskStep &step, const OruTask &task)
{
    // The emptiness test has to stand before constLast, which needs a list with at least one
    // entry.
    return step.kind == TaskStep::Kind::note && step.text == QLatin1String(TaskRunner::kOutOfCreditsNote)
           && !task.steps.isEmpty() && task.steps.constLast().id == step.id && isFinished(task.status);
}

QString ErrandTranscriptLine::noteText(const QString &text)
{
    return ErrandCapsule::thirdPersonNote(text);
}

QString ErrandTranscriptLine::kindName(Kind kind)
{
    switch (kind) {
    case Kind::answerCard:
        return QStringLiteral("answerCard");
    case Kind::line:
        return QStringLiteral("line");
    case Kind::person:
        return QStringLiteral("person");
    case Kind::note:
        return QStringLiteral("note");
    }
    return QStringLiteral("line");
}

QList<ErrandTranscriptLine> ErrandTranscriptLine::of(const OruTask &task)
{
    // The open question shows as its card, so its step is not also a line.
    std::optional<QUuid> cardQuestion;
    // Searches from the end because the open question belongs to the latest question step. Without
    // an open question cardQuestion stays empty, and earlier questions all show as lines.
    if (task.openQuestion()) {
        for (auto it = task.steps.crbegin(); it != task.steps.crend(); ++it) {
            if (it->kind == TaskStep::Kind::question) {
                cardQuestion = it->id;
                break;
            }
        }
    }
    QList<ErrandTranscriptLine> lines;
    for (const TaskStep &step : task.steps) {
        const QString text = step.text.value_or(QString());
        switch (step.kind) {
        // Tool steps give no line here; the steps disclosure lists them.
        case TaskStep::Kind::tool:
            break;
        case TaskStep::Kind::model:
            // On a model step the tool name can carry a marker instead of a tool, which tells an
            // earlier result from an ordinary text. Either kind is left out while its text is
            // empty.
            if (step.toolName == QLatin1String(TaskStep::kEarlierResultMarker)) {
                if (!text.isEmpty())
                    lines.append({step.id, Kind::answerCard, text, false});
            } else if (!text.isEmpty()) {
                lines.append({step.id, Kind::line, text, false});
            }
            break;
        case TaskStep::Kind::question:
            // An empty cardQuestion differs from every id, so the line is added. Unlike a model
            // text, a question is added even when its text is empty.
            if (cardQuestion != step.id)
                lines.append({step.id, Kind::line, text, false});
            break;
        case TaskStep::Kind::answer:
            lines.append({step.id, Kind::person, text, false});
            break;
        case TaskStep::Kind::note:
            lines.append({step.id, Kind::note, noteText(text), ErrandAddCreditsButton::shows(step, task)});
            break;
        }
    }
    return lines;
}

// ---------------------------------------------------------------- rows

ErrandTranscriptRow::ErrandTranscriptRow(ErrandTranscriptLine line, QObject *parent)
    : QObject(parent)
    , m_line(std::move(line))
{
}

void ErrandTranscriptRow::setLine(const ErrandTranscriptLine &line)
{
    // Compares all fields of the line, so a re-read that changes nothing causes no redraw.
    if (line == m_line)
        return;
    m_line = line;
    emit changed();
}

ErrandTranscriptRows::ErrandTranscriptRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Works in three passes: remove, place, trim. Rows A B C with lines C A D first lose B, then C
// moves from 1 to 0, A already stands at 1, and D is inserted at 2. The begin and end calls must
// enclose each change of m_rows, or attached views lose track of the rows.
void ErrandTranscriptRows::sync(const QList<ErrandTranscriptLine> &lines)
{
    const int before = rowCount();
    QSet<QUuid> wanted;
    for (const ErrandTranscriptLine &line : lines)
        wanted.insert(line.stepId);

    // Rows whose step no longer shows go first, from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        // Going down from the last row keeps the indexes still to be visited valid after a
        // removal.
        if (wanted.contains(m_rows.at(i)->line().stepId))
            continue;
        beginRemoveRows({}, i, i);
        // A delegate may still hold the row while the list lets it go.
        m_rows.takeAt(i)->deleteLater();
        endRemoveRows();
    }
    // Then each position takes its step's row: one further down moves up, a
    // new step gets a new row, a kept row takes its step's fresh reading.
    for (int i = 0; i < lines.size(); ++i) {
        const ErrandTranscriptLine &line = lines.at(i);
        if (i < m_rows.size() && m_rows.at(i)->line().stepId == line.stepId) {
            m_rows.at(i)->setLine(line);
            continue;
        }
        int found = -1;
        // Positions before i are already settled, so the search starts after i and cannot take a
        // row back from them.
        for (int j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j)->line().stepId == line.stepId) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            // The destination is the row to insert before. As found is greater than i, that number
            // is also the row's final index and needs no adjusting.
            beginMoveRows({}, found, found, {}, i);
            m_rows.move(found, i);
            endMoveRows();
            // The line is refreshed after the move, so the row tells of its new content from its
            // final position.
            m_rows.at(i)->setLine(line);
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, new ErrandTranscriptRow(line, this));
            endInsertRows();
        }
    }
    // A record that names a step more than once gives each repeat a row; when
    // it later names the step fewer times, the repeats' rows are left past
    // the end of the lines and go too.
    if (m_rows.size() > lines.size()) {
        // Rows A A B with lines A B show the case: both A rows pass the first check, B moves from
        // 2 to 1, and the second A is left at 2 for this removal.
        beginRemoveRows({}, int(lines.size()), int(m_rows.size()) - 1);
        for (qsizetype i = lines.size(); i < m_rows.size(); ++i)
            m_rows.at(i)->deleteLater();
        m_rows.resize(lines.size());
        endRemoveRows();
    }
    // One signal for the whole sync, and none when as many rows came as went.
    if (rowCount() != before)
        emit countChanged();
}

int ErrandTranscriptRows::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, being a row itself, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ErrandTranscriptRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != RowRole || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    // Hands out the row object rather than its texts. Later edits reach the view through the row's
    // own changed signal, which is why sync emits no dataChanged.
    return QVariant::fromValue(m_rows.at(index.row()));
}

QHash<int, QByteArray> ErrandTranscriptRows::roleNames() const
{
    return {{RowRole, "row"}};
}

ErrandTranscriptRow *ErrandTranscriptRows::rowAt(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index) : nullptr;
}

// ---------------------------------------------------------------- transcript

ErrandTranscript::ErrandTranscript(TaskRunner *runner, QString foldKey, ErrandTranscriptServices services,
                                   QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_foldKey(std::move(foldKey))
    , m_services(std::move(services))
{
    // Copied once because the runner may go away, while questionIdentity must stay constant.
    if (runner)
        m_taskId = runner->task().id;
    m_disclosure = new ErrandStepsDisclosure(runner, m_foldKey, m_services.disclosure, this);
    m_rows = new ErrandTranscriptRows(this);
    m_questionCard = new TaskQuestionCard(QString(), this);
    m_deliveryList = new TaskDeliveryList(runner ? runner->task() : OruTask{}, m_services.deliveries, this);
    if (runner)
        connect(runner, &TaskRunner::taskChanged, this, &ErrandTranscript::follow);
    // Must come last: follow uses the rows and both cards without a null check. This first pass
    // also records the closing marks that later ones are compared with.
    follow();
}

ErrandTranscript::ErrandTranscript(TaskRunner *runner, QString foldKey, AddCreditsKey *addCredits, QObject *parent)
    : ErrandTranscript(runner, std::move(foldKey), ErrandTranscriptServices{addCredits, {}, {}, {}}, parent)
{
}

const OruTask *ErrandTranscript::task() const
{
    // Points into the runner's own record, so use it at once and do not keep it.
    return m_runner ? &m_runner->task() : nullptr;
}

void ErrandTranscript::follow()
{
    // Without a record the rows and cards stay as they are, but taskChanged still goes out so that
    // bound flags are read again.
    if (const OruTask *record = task()) {
        m_rows->sync(ErrandTranscriptLine::of(*record));
        followCards(*record);
        followClosing(*record);
    }
    emit taskChanged();
}

// Marks the open question by its step index rather than its text, so the same question asked a
// second time still counts as new.
ErrandTranscript::ClosingMarks ErrandTranscript::closingMarks(const OruTask &task)
{
    ClosingMarks marks;
    if (task.openQuestion()) {
        for (qsizetype i = task.steps.size() - 1; i >= 0; --i) {
            if (task.steps.at(i).kind == TaskStep::Kind::question) {
                marks.openQuestionStep = i;
                break;
            }
        }
    }
    marks.deliveries = task.deliveries ? task.deliveries->size() : 0;
    marks.result = task.result.has_value();
    return marks;
}

void ErrandTranscript::followClosing(const OruTask &task)
{
    const ClosingMarks now = closingMarks(task);
    // Stores the new marks and hands back the previous ones in one step, so the marks are kept up
    // to date even when nothing is raised.
    const std::optional<ClosingMarks> before = std::exchange(m_closing, now);
    // What the errand held when the transcript was made is no news.
    if (!before)
        return;
    // An answered question goes from, say, index 2 to -1 and raises nothing; a move from -1 to 5
    // does.
    const bool newQuestion = now.openQuestionStep >= 0 && now.openQuestionStep != before->openQuestionStep;
    const bool newFile = now.deliveries > before->deliveries;
    // Only the change from no result to a result counts; a result whose text is replaced raises
    // nothing.
    const bool newResult = now.result && !before->result;
    // This can raise the flag but never clears it, so a quiet change that follows does not lose a
    // reveal the view has yet to make; markClosingRevealed clears it.
    if (newQuestion || newFile || newResult)
        setClosingRevealPending(true);
}

void ErrandTranscript::markClosingRevealed()
{
    setClosingRevealPending(false);
}

void ErrandTranscript::setClosingRevealPending(bool pending)
{
    if (pending == m_closingRevealPending)
        return;
    m_closingRevealPending = pending;
    emit closingRevealPendingChanged();
}

void ErrandTranscript::followCards(const OruTask &task)
{
    // Set only while a question is open, so the card keeps its last text after the answer.
    if (const std::optional<QString> question = task.openQuestion())
        m_questionCard->setQuestion(*question);
    m_deliveryList->setTask(task);
    // A card made earlier is kept when the record has no result any more; showsResult then reads
    // false, and the card still follows the task.
    if (!task.result) {
        if (m_resultCard)
            m_resultCard->setTask(task);
        return;
    }
    if (m_resultCard) {
        m_resultCard->setTask(task);
        m_resultCard->setResult(*task.result);
        return;
    }
    // The card lists the delivered files itself, found where this transcript finds them.
    TaskResultCardServices services = m_services.result;
    services.deliveries = m_services.deliveries;
    // Made once and reused through the branch above, so its pointer changes a single time and
    // resultCardChanged is emitted here alone.
    m_resultCard = new TaskResultCard(task, *task.result, std::move(services), this);
    emit resultCardChanged();
}

bool ErrandTranscript::showsPauseLine() const
{
    const OruTask *record = task();
    return record && record->status == TaskStatus::paused;
}

bool ErrandTranscript::showsQuestion() const
{
    const OruTask *record = task();
    return record && record->openQuestion().has_value();
}

QString ErrandTranscript::questionIdentity() const
{
    // Built from the errand's id, not the question's, so it stays the same from one question to
    // the next.
    return QStringLiteral("question-") + m_taskId.toString(QUuid::WithoutBraces).toUpper();
}

bool ErrandTranscript::showsResult() const
{
    const OruTask *record = task();
    return record && record->result.has_value();
}

bool ErrandTranscript::showsDeliveries() const
{
    const OruTask *record = task();
    return record && !record->result && record->deliveries && !record->deliveries->isEmpty();
}

QString ErrandTranscript::resultText() const
{
    const OruTask *record = task();
    // A result of nothing but white space reads as empty here, though showsResult is still true
    // for it.
    return record ? record->result.value_or(QString()).trimmed() : QString();
}

QUrl ErrandTranscript::resultCardComponent()
{
    return errandComponentUrl(QStringLiteral("TaskResultCard"));
}

QUrl ErrandTranscript::deliveryListComponent()
{
    return errandComponentUrl(QStringLiteral("TaskDeliveryList"));
}
