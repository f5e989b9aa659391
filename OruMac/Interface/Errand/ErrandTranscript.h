#pragma once
// The errand's transcript as the errand screen embeds it: the runner whose
// errand it draws and the key its folding state is kept under. The full
// transcript (the model's turns, folded tool calls, delivered files, credit
// offers) is built with the errand feed; until then it shows the errand's
// result text when there is one, and nothing else. Interface thread only.
#include "OruMac/Errands/Runtime/TaskRunner.h"
#include "OruMac/Interface/Errand/AddCreditsKey.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ErrandTranscript : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(ErrandTranscriptModel)
    QML_UNCREATABLE("The errand screen makes the transcript for its runner")
    Q_PROPERTY(QString foldKey READ foldKey CONSTANT)
    Q_PROPERTY(AddCreditsKey *addCredits READ addCredits CONSTANT)
    Q_PROPERTY(QString resultText READ resultText NOTIFY taskChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY taskChanged)

public:
    // `runner` is not owned; `addCredits` may be null (no credit offers).
    ErrandTranscript(TaskRunner *runner, QString foldKey, AddCreditsKey *addCredits = nullptr,
                     QObject *parent = nullptr);

    TaskRunner *runner() const { return m_runner; }
    QString foldKey() const { return m_foldKey; }
    AddCreditsKey *addCredits() const { return m_addCredits; }
    QString resultText() const;
    bool hasResult() const { return !resultText().isEmpty(); }

signals:
    void taskChanged();

private:
    QPointer<TaskRunner> m_runner;
    QString m_foldKey;
    QPointer<AddCreditsKey> m_addCredits;
};
