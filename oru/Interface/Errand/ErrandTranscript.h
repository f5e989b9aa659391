#pragma once
// What an errand has done and said, as its turn in the chat and its screen
// show it, top to bottom: the tool calls folded behind one counting line, the
// errand's own lines (the model's texts, its questions, the person's answers,
// its notes), a line when it was paused in the background, the open question
// as a card, and the result card or else the delivered files.
//
// Everything comes from the runner's live record. The lines are rows keyed
// by step id: a change of the record re-reads them and tells the view only
// of rows that came, went or read differently, so a row already on screen
// keeps its object (and the text the person has selected in it).
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Interface/Errand/AddCreditsKey.h"
#include "oru/Interface/Errand/ErrandStepsDisclosure.h"
#include "oru/Interface/Errand/TaskDeliveryList.h"
#include "oru/Interface/Errand/TaskQuestionCard.h"
#include "oru/Interface/Errand/TaskResultCard.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>



// The "Add credits" button under the out-of-credits note: it stands only
// under that note while it is the errand's last step and the errand is over,
// and opens the top-up.
struct ErrandAddCreditsButton
{
    static constexpr const char *kTitle = "Add credits";
    static bool shows(const TaskStep &step, const OruTask &task);
};

// One line of the transcript, made from one step.
struct ErrandTranscriptLine
{
    enum class Kind {
        answerCard, // an earlier result brought into a follow-up: a finished Markdown answer in a card
        line,       // the model's text or a question, in the label colour
        person,     // the person's answer as a bubble, then the assistant's header
        note,       // a note, in the secondary label colour
    };

    QUuid stepId;
    Kind kind = Kind::line;
    QString text;
    // The "Add credits" button follows the line.
    bool addCredits = false;

    bool operator==(const ErrandTranscriptLine &) const = default;

    // The lines of `task` in its step order; steps that show nothing give none.
    static QList<ErrandTranscriptLine> of(const OruTask &task);
    // The runtime's first-person stop notes told in the third person; other texts unchanged.
    static QString noteText(const QString &text);
    static QString kindName(Kind kind);
};

// One row the view draws; its object stays while its step does.
class ErrandTranscriptRow : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandTranscriptRowModel)
    QML_UNCREATABLE("The errand transcript makes its rows")
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool addCredits READ addCredits NOTIFY changed)

public:
    explicit ErrandTranscriptRow(ErrandTranscriptLine line, QObject *parent = nullptr);

    const ErrandTranscriptLine &line() const { return m_line; }
    // Tells the view only when the row reads differently.
    void setLine(const ErrandTranscriptLine &line);

    QString kind() const { return ErrandTranscriptLine::kindName(m_line.kind); }
    QString text() const { return m_line.text; }
    bool addCredits() const { return m_line.addCredits; }

signals:
    void changed();

private:
    ErrandTranscriptLine m_line;
};

class ErrandTranscriptRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand transcript makes its rows")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit ErrandTranscriptRows(QObject *parent = nullptr);

    // Brings the rows in line with `lines`: rows of steps that stay keep their objects.
    void sync(const QList<ErrandTranscriptLine> &lines);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    ErrandTranscriptRow *rowAt(int index) const;

signals:
    void countChanged();

private:
    QList<ErrandTranscriptRow *> m_rows;
};

// What the transcript is made with beyond its runner. Everything left empty
// shows nothing of its kind.
struct ErrandTranscriptServices
{
    // The top-up the "Add credits" button opens; null: no button.
    AddCreditsKey *addCredits = nullptr;
    // The steps disclosure's stored list, undo and detail sheet.
    ErrandStepsDisclosure::Services disclosure;
    // The result card's Share, Remember and Report (its delivered files are
    // found through `deliveries` below).
    TaskResultCardServices result;
    // Where the delivered files are found, and the desktop they are taken out to.
    TaskDeliveryServices deliveries;
};

class ErrandTranscript : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(ErrandTranscriptModel)
    QML_UNCREATABLE("The errand turn and screen make the transcript for their runner")
    Q_PROPERTY(QString foldKey READ foldKey CONSTANT)
    Q_PROPERTY(AddCreditsKey *addCredits READ addCredits CONSTANT)
    Q_PROPERTY(ErrandStepsDisclosure *disclosure READ disclosure CONSTANT)
    Q_PROPERTY(ErrandTranscriptRows *rows READ rows CONSTANT)
    Q_PROPERTY(bool showsPauseLine READ showsPauseLine NOTIFY taskChanged)
    Q_PROPERTY(QString pauseLine READ pauseLine CONSTANT)
    Q_PROPERTY(bool showsQuestion READ showsQuestion NOTIFY taskChanged)
    Q_PROPERTY(QString questionIdentity READ questionIdentity CONSTANT)
    Q_PROPERTY(TaskQuestionCard *questionCard READ questionCard CONSTANT)
    Q_PROPERTY(bool showsResult READ showsResult NOTIFY taskChanged)
    // Made when the errand first has a result, then kept with its state.
    Q_PROPERTY(TaskResultCard *resultCard READ resultCard NOTIFY resultCardChanged)
    // The view the result card is drawn with; it takes the card as "card".
    Q_PROPERTY(QUrl resultCardComponent READ resultCardComponent CONSTANT)
    Q_PROPERTY(bool showsDeliveries READ showsDeliveries NOTIFY taskChanged)
    // The errand's delivered files on a card of their own, while there is
    // no result (the result card lists them itself).
    Q_PROPERTY(TaskDeliveryList *deliveryList READ deliveryList CONSTANT)
    Q_PROPERTY(QUrl deliveryListComponent READ deliveryListComponent CONSTANT)
    // Kept for the errand screen's plain result line.
    Q_PROPERTY(QString resultText READ resultText NOTIFY taskChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY taskChanged)
    // The cards that close the transcript (the open question, the delivered
    // files, the result) changed in a way the person must see since the view
    // last brought them into sight: a new question, a new file, the result.
    // Not raised for what an errand already held when the transcript was made.
    Q_PROPERTY(bool closingRevealPending READ closingRevealPending NOTIFY closingRevealPendingChanged)

public:
    static constexpr const char *kPauseLine =
        "O.ru paused this errand in the background. The errand continues when you come back.";

    // `runner` is not owned; once it is gone the transcript shows nothing new.
    ErrandTranscript(TaskRunner *runner, QString foldKey, ErrandTranscriptServices services,
                     QObject *parent = nullptr);
    // `addCredits` may be null (no credit offers).
    ErrandTranscript(TaskRunner *runner, QString foldKey, AddCreditsKey *addCredits = nullptr,
                     QObject *parent = nullptr);

    TaskRunner *runner() const { return m_runner; }
    QString foldKey() const { return m_foldKey; }
    AddCreditsKey *addCredits() const { return m_services.addCredits; }
    ErrandStepsDisclosure *disclosure() const { return m_disclosure; }
    ErrandTranscriptRows *rows() const { return m_rows; }

    // The record's status is paused.
    bool showsPauseLine() const;
    QString pauseLine() const { return QString::fromUtf8(kPauseLine); }
    // The errand waits on an open question.
    bool showsQuestion() const;
    // "question-" and the errand's id as an upper-case UUID text.
    QString questionIdentity() const;
    // Holds the open question (or the last one asked).
    TaskQuestionCard *questionCard() const { return m_questionCard; }
    TaskResultCard *resultCard() const { return m_resultCard; }
    static QUrl resultCardComponent();
    TaskDeliveryList *deliveryList() const { return m_deliveryList; }
    static QUrl deliveryListComponent();
    // The record has a result: the result card shows, and no delivered-files list.
    bool showsResult() const;
    // No result, and at least one delivered file.
    bool showsDeliveries() const;
    QString resultText() const;
    bool hasResult() const { return showsResult(); }

    bool closingRevealPending() const { return m_closingRevealPending; }
    // The view brought the closing cards into sight.
    Q_INVOKABLE void markClosingRevealed();

signals:
    void taskChanged();
    void resultCardChanged();
    void closingRevealPendingChanged();

private:
    // What the closing cards hold, to tell when something new came to them.
    struct ClosingMarks
    {
        qsizetype openQuestionStep = -1; // index of the step of the open question; -1 without one
        qsizetype deliveries = 0;
        bool result = false;
        bool operator==(const ClosingMarks &) const = default;
    };
    static ClosingMarks closingMarks(const OruTask &task);
    void followClosing(const OruTask &task);
    void setClosingRevealPending(bool pending);

    void follow();
    void followCards(const OruTask &task);
    const OruTask *task() const;

    QPointer<TaskRunner> m_runner;
    QString m_foldKey;
    QUuid m_taskId;
    ErrandTranscriptServices m_services;
    ErrandStepsDisclosure *m_disclosure = nullptr;
    ErrandTranscriptRows *m_rows = nullptr;
    TaskQuestionCard *m_questionCard = nullptr;
    TaskResultCard *m_resultCard = nullptr;
    TaskDeliveryList *m_deliveryList = nullptr;
    std::optional<ClosingMarks> m_closing;
    bool m_closingRevealPending = false;
};
