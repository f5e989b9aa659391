/*
 * Turns the stored messages of a lens session's chat into rows for a view, along with the selected
 * mode and whether a shot is held. The session's mode, frame and chat signals and the chat's
 * revision signal all lead to refresh, which builds the lines from scratch and hands them to the
 * two list models. Those models compare the new values with what they hold and stay silent when
 * nothing differs. Nothing is written back to the session, and once it is gone the rows are empty
 * and the mode falls back to the default.
 */
#include "oru/Interface/ChatWindow/Lens/LensViewModel.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Interface/ChatWindow/Lens/LensSession.h"

#include <algorithm>

// ---------------------------------------------------------------- the picker

LensModeList::LensModeList(QObject *parent) : QAbstractListModel(parent), m_modes(allLensModes()) {}

int LensModeList::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent (a row) has no children.
    return parent.isValid() ? 0 : int(m_modes.size());
}

QVariant LensModeList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_modes.size())
        return {};
    const LensMode mode = m_modes[index.row()];
    switch (role) {
    case RawRole:
        return toRaw(mode);
    case Qt::DisplayRole:
    case TitleRole:
        return lensModeTitle(mode);
    case PromptRole:
        return lensPrompt(mode);
    case SelectedRole:
        return mode == m_selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> LensModeList::roleNames() const
{
    return {{RawRole, "raw"}, {TitleRole, "title"}, {PromptRole, "prompt"}, {SelectedRole, "selected"}};
}

void LensModeList::setSelected(LensMode mode)
{
    if (m_selected == mode)
        return;
    m_selected = mode;
    // Two rows change, the one losing the selection and the one gaining it, so the whole range is
    // announced, limited to SelectedRole so that titles and prompts are not read again.
    if (!m_modes.isEmpty())
        emit dataChanged(index(0), index(int(m_modes.size()) - 1), {SelectedRole});
}

// ---------------------------------------------------------------- the lines

LensLineList::LensLineList(QObject *parent) : QAbstractListModel(parent) {}

int LensLineList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant LensLineList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_lines.size())
        return {};
    const LensLine &line = m_lines[index.row()];
    switch (role) {
    case KindRole:
        switch (line.kind) {
        case LensLine::Kind::question:
            return QStringLiteral("question");
        case LensLine::Kind::answer:
            return QStringLiteral("answer");
        case LensLine::Kind::note:
            return QStringLiteral("note");
        }
        return {};
    case Qt::DisplayRole:
    case TextRole:
        return line.text;
    case StateRole:
        // Answers and notes keep the default state, sent; without this test they would read "Sent"
        // like a question.
        return line.kind == LensLine::Kind::question ? LensViewModel::stateRaw(line.state) : QString();
    case StateLabelRole:
        return line.kind == LensLine::Kind::question ? LensViewModel::stateLabel(line.state) : QString();
    case HasPictureRole:
        return line.hasPicture;
    case SymbolRole:
        // The line that stored the shot wears the picture symbol.
        return line.hasPicture ? QStringLiteral("photo") : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> LensLineList::roleNames() const
{
    return {{KindRole, "kind"},
            {TextRole, "text"},
            {StateRole, "questionState"},
            {StateLabelRole, "stateLabel"},
            {HasPictureRole, "hasPicture"},
            {SymbolRole, "symbol"}};
}

void LensLineList::setLines(const QList<LensLine> &lines)
{
    // The comparison covers each field of a line, so a question that moves from waiting to notSent
    // still resets the model though its text is the same. Equal lists return early, because a
    // reset makes attached views rebuild their rows.
    if (m_lines == lines)
        return;
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

// ---------------------------------------------------------------- the view model

LensViewModel::LensViewModel(LensSession *session, QObject *parent) : QObject(parent), m_session(session)
{
    if (session) {
        connect(session, &LensSession::modeChanged, this, &LensViewModel::refresh);
        connect(session, &LensSession::frameChanged, this, &LensViewModel::refresh);
        // A new chat needs the revision connection moved to it before the lines are read, or later
        // messages in it would go unnoticed.
        connect(session, &LensSession::chatChanged, this, [this] {
            followChat();
            refresh();
        });
        // Queued so that refresh runs from the event loop after the session's destruction has
        // finished; m_session then reads null and the rows are cleared.
        connect(session, &QObject::destroyed, this, &LensViewModel::refresh, Qt::QueuedConnection);
        followChat();
    }
    refresh();
}

LensViewModel::~LensViewModel() = default;

QString LensViewModel::title()
{
    return QString::fromUtf16(LensSession::kConversationTitle);
}

void LensViewModel::followChat()
{
    // A replaced chat can live on for a while, and its revisions must no longer cause refreshes.
    // On the first call the connection is still empty and disconnecting it does nothing.
    disconnect(m_chatConnection);
    if (m_session && m_session->chat())
        m_chatConnection = connect(m_session->chat(), &ChatSession::revisionChanged, this, &LensViewModel::refresh);
}

LensQuestionState LensViewModel::questionState(const Message &question, const QDateTime &cutoff)
{
    // The pending test goes first because status alone cannot tell waiting from given up: a
    // question still marked Queued that fails this test against the cutoff is shown as notSent.
    if (LensSession::isPendingQuestion(question, cutoff))
        return LensQuestionState::waiting;
    const auto status = question.status();
    if (status == MessageStatus::Queued || status == MessageStatus::Error)
        return LensQuestionState::notSent;
    return LensQuestionState::sent;
}

QString LensViewModel::stateRaw(LensQuestionState state)
{
    switch (state) {
    case LensQuestionState::waiting:
        return QStringLiteral("waiting");
    case LensQuestionState::notSent:
        return QStringLiteral("notSent");
    case LensQuestionState::sent:
        return QStringLiteral("sent");
    }
    return QStringLiteral("sent");
}

QString LensViewModel::stateLabel(LensQuestionState state)
{
    switch (state) {
    case LensQuestionState::waiting:
        return QStringLiteral("Waiting for the network");
    case LensQuestionState::notSent:
        return QStringLiteral("Not sent");
    case LensQuestionState::sent:
        return QStringLiteral("Sent");
    }
    return {};
}

LensLine LensViewModel::lineFor(const Message &message, const QDateTime &cutoff)
{
    LensLine line;
    line.hasPicture = !message.imagePayloads().isEmpty();
    // The role is tested before the status, since a failed question also carries Error and must
    // stay a question marked notSent instead of turning into a note.
    if (message.role() == QLatin1String(Message::kRoleUser)) {
        line.kind = LensLine::Kind::question;
        line.text = message.content();
        line.state = questionState(message, cutoff);
    } else if (message.status() == MessageStatus::Error) {
        // The lens's own notes and failed answers both tell the person what
        // went wrong in the message's text.
        line.kind = LensLine::Kind::note;
        line.text = message.content();
    } else {
        line.kind = LensLine::Kind::answer;
        line.text = ChatSession::displayText(message);
    }
    return line;
}

// Counts the lines of the last refresh, so the number agrees with the rows shown. A question that
// outlives its lifetime stays counted until something triggers the next refresh.
int LensViewModel::waitingCount() const
{
    const auto &lines = m_lines.lines();
    return int(std::count_if(lines.begin(), lines.end(), [](const LensLine &line) {
        return line.kind == LensLine::Kind::question && line.state == LensQuestionState::waiting;
    }));
}

void LensViewModel::refresh()
{
    // These defaults stand when the session is null, destroyed or without a chat.
    QList<LensLine> lines;
    bool hasShot = false;
    LensMode mode = kDefaultLensMode;
    if (m_session && m_session->chat()) {
        // Taken once, so that all lines are judged against the same moment. With a lifetime of
        // 172800 seconds the cutoff lies 48 hours back.
        const QDateTime cutoff = LensSession::questionCutoff();
        for (const auto &message : m_session->chat()->messages())
            if (message && !message->isDeleted())
                lines.append(lineFor(*message, cutoff));
        hasShot = m_session->hasFrame();
        mode = m_session->mode();
    }
    // Both list models and m_hasShot are updated before changed is emitted, because modeTitle,
    // prompt and waitingCount read from them when the signal arrives. The signal goes out on each
    // refresh, even when no value differs.
    m_modes.setSelected(mode);
    m_lines.setLines(lines);
    m_hasShot = hasShot;
    emit changed();
}
