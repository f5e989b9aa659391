#pragma once
// The card of a question the errand asked the person: "Oru asks", the
// question as the model wrote it (plain text: never styled, never looked up
// for translation) and the hint that the answer goes in the box below. The
// card only shows; the answer is typed in the errand's follow-up box. For
// accessibility the card is one element read as label, question and hint.
// Interface thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class TaskQuestionCard : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskQuestionCardModel)
    QML_UNCREATABLE("The errand transcript makes the card for the open question")
    Q_PROPERTY(QString question READ question NOTIFY questionChanged)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY questionChanged)

public:
    explicit TaskQuestionCard(QString question, QObject *parent = nullptr);

    QString question() const { return m_question; }
    // Tells observers only when the question changes.
    void setQuestion(const QString &question);

    QString label() const { return QStringLiteral("Oru asks"); }
    QString symbol() const { return QStringLiteral("questionmark.bubble"); }
    QString hint() const { return QStringLiteral("Type your answer below."); }
    // The whole card read as one item.
    QString accessibleName() const;

signals:
    void questionChanged();

private:
    QString m_question;
};
