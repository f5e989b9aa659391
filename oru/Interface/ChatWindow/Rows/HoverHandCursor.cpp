/*
 * Turns hover reports into matched pushes and pops on one shared cursor stack. Each model's
 * m_hovering records whether it has a push outstanding, so a pop follows only its own push. The
 * flag changes before the stack is touched and hoveringChanged() comes last.
 */
#include "oru/Interface/ChatWindow/Rows/HoverHandCursor.h"

#include "oru/Platform/ServiceSlot.h"

#include <QCursor>
#include <QGuiApplication>

CursorStack::~CursorStack()
{
    ServiceSlot<CursorStack>::uninstall(this);
}

CursorStack &CursorStack::shared()
{
    return ServiceSlot<CursorStack>::get([] { return new ApplicationCursorStack; });
}

void CursorStack::install(CursorStack *stack)
{
    ServiceSlot<CursorStack>::install(stack);
}

void ApplicationCursorStack::pushPointingHand()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
}

void ApplicationCursorStack::pop()
{
    QGuiApplication::restoreOverrideCursor();
}

HoverHandCursorModel::~HoverHandCursorModel()
{
    // Does nothing if hover(false) or disappear() has already popped the cursor.
    disappear();
}

void HoverHandCursorModel::hover(bool inside)
{
    if (inside == m_hovering)
        return;
    m_hovering = inside;
    if (inside)
        CursorStack::shared().pushPointingHand();
    else
        CursorStack::shared().pop();
    emit hoveringChanged();
}

void HoverHandCursorModel::disappear()
{
    if (!m_hovering)
        return;
    m_hovering = false;
    CursorStack::shared().pop();
    emit hoveringChanged();
}
