#pragma once
// The pointing-hand cursor over clickable things that are not standard
// buttons (links, chips, round glyph buttons).
//
//  - CursorStack: push the pointing hand, pop the top cursor. The live one
//    uses the application's override-cursor stack; tests install a counter.
//  - HoverHandCursorModel: one per hovered element. It pushes once when the
//    pointer enters and pops once when it leaves, so repeated reports change
//    nothing; an element that goes away (or is destroyed) while hovered pops
//    its cursor, so the cursor underneath always comes back.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class CursorStack
{
public:
    virtual ~CursorStack();
    virtual void pushPointingHand() = 0;
    virtual void pop() = 0;

    // The installed stack; without one the application's (made on first use).
    static CursorStack &shared();
    // Makes `stack` the shared one (not owned); nullptr restores the live one.
    static void install(CursorStack *stack);
};

class ApplicationCursorStack : public CursorStack
{
public:
    void pushPointingHand() override;
    void pop() override;
};

class HoverHandCursorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
public:
    explicit HoverHandCursorModel(QObject *parent = nullptr) : QObject(parent) {}
    ~HoverHandCursorModel() override;

    bool hovering() const { return m_hovering; }
    // The element reports a new hover state.
    Q_INVOKABLE void hover(bool inside);
    // The element leaves the screen.
    Q_INVOKABLE void disappear();

signals:
    void hoveringChanged();

private:
    bool m_hovering = false;
};
