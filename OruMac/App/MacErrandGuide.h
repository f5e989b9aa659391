#pragma once
// What the "Learn about errands" window says. The errand screens are not part
// of this build, so the guide is a short, honest text: what an errand is and
// that errands cannot be started here yet, with a Close button. The window
// binds only to this model, so the full guide later replaces the content
// without touching the window's scene.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class MacErrandGuide : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's scene")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QStringList paragraphs READ paragraphs CONSTANT)
    Q_PROPERTY(QString closeLabel READ closeLabel CONSTANT)

public:
    // Closes the guide's own window.
    using DismissWindow = std::function<void()>;
    // Opens another window of the program by scene identifier.
    using OpenWindow = std::function<void(const QString &identifier)>;

    MacErrandGuide(DismissWindow dismiss, OpenWindow openWindow, QObject *parent = nullptr);

    static QString windowTitle() { return QStringLiteral("Learn about errands"); }
    QString title() const { return windowTitle(); }
    QString heading() const;
    QStringList paragraphs() const;
    QString closeLabel() const { return QStringLiteral("Close"); }

    Q_INVOKABLE void close();

private:
    DismissWindow m_dismiss;
    OpenWindow m_openWindow;
};
