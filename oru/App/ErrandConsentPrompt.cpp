#include "oru/App/ErrandConsentPrompt.h"

#include "oru/Platform/Async.h"

#include <QMessageBox>
#include <QPushButton>

namespace ErrandConsentPrompt {

QCoro::Task<bool> ask(QString title, QString text)
{
    OnceBox<bool> answer;
    postToMain([answer, title, text] {
        auto *box = new QMessageBox(QMessageBox::Question, title, text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
        box->setDefaultButton(allow);
        QObject::connect(box, &QMessageBox::finished, box,
                         [answer, box, allow](int) { answer.fulfil(box->clickedButton() == allow); });
        // A window closed without a choice allows nothing.
        QObject::connect(box, &QObject::destroyed, [answer] { answer.fulfil(false); });
        box->open();
    });
    co_return co_await answer;
}

} // namespace ErrandConsentPrompt
