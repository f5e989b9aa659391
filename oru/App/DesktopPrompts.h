#pragma once
// The program's small questions to the person that are not part of a window
// of their own: the errands' consent question, the share menu of a result,
// "Save a Copy" and the Verify window's file chooser. All are Qt Quick, so
// they work the same in a program with or without the widget toolkit; what
// they do lives here (and is tested), their QML only lays them out.
// Main thread only.
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQuickWindow;
class QWindow;

// One consent question and its answer. Answered once: the first of allow(),
// deny() or dismiss() decides, and a question closed without a choice
// allows nothing.
class ConsentQuestion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the program for each question")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString allowLabel READ allowLabel CONSTANT)
    Q_PROPERTY(QString denyLabel READ denyLabel CONSTANT)
public:
    ConsentQuestion(QString title, QString text, QObject *parent = nullptr);

    const QString &title() const { return m_title; }
    const QString &text() const { return m_text; }
    QString allowLabel() const { return QStringLiteral("Allow"); }
    QString denyLabel() const { return QStringLiteral("Don't Allow"); }
    // The answer given, if any.
    std::optional<bool> answer() const { return m_answer; }

    Q_INVOKABLE void allow() { decide(true); }
    Q_INVOKABLE void deny() { decide(false); }
    // The window went away without a choice.
    Q_INVOKABLE void dismiss() { decide(false); }

signals:
    // Once, with the answer.
    void answered(bool allowed);

private:
    void decide(bool allowed);

    QString m_title;
    QString m_text;
    std::optional<bool> m_answer;
};

// The share menu's choices and the one that was picked. A menu closed
// without a choice picks nothing; only the first pick counts.
class ShareMenuChoices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the program for each menu")
    Q_PROPERTY(QStringList titles READ titles CONSTANT)
public:
    ShareMenuChoices(QStringList titles, std::function<void(int)> picked, QObject *parent = nullptr);

    const QStringList &titles() const { return m_titles; }
    bool done() const { return m_done; }

    // The choice at `index` (out of range: nothing); the menu is done.
    Q_INVOKABLE void choose(int index);
    // The menu closed; a choice made just before it still counts.
    Q_INVOKABLE void close();

signals:
    void finished();

private:
    QStringList m_titles;
    std::function<void(int)> m_picked;
    bool m_done = false;
};

// The answer of one file dialog: the files chosen, or none. Only the first
// answer counts; a dialog that goes without one answers none.
class FileChoiceAnswer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the program for each dialog")
public:
    explicit FileChoiceAnswer(std::function<void(std::optional<QList<QUrl>>)> done, QObject *parent = nullptr);
    ~FileChoiceAnswer() override;

    bool answered() const { return !m_done; }

    Q_INVOKABLE void accept(const QList<QUrl> &files);
    Q_INVOKABLE void reject();

signals:
    void finished();

private:
    void give(std::optional<QList<QUrl>> files);

    std::function<void(std::optional<QList<QUrl>>)> m_done;
};

namespace DesktopPrompts {

// The window a prompt of the program's front is shown in: the focused
// window, else the most recently shown visible Qt Quick window; null when
// the program shows none.
QQuickWindow *frontWindow();

// Asks the consent question in a window of its own; `answered` gets the
// answer once (false when the window closes without one). Returns the
// question (owned by its window, which goes when answered).
ConsentQuestion *askConsent(const QString &title, const QString &text, std::function<void(bool)> answered);

// Pops up a menu of `titles` at `anchor` (in `window`'s coordinates);
// `picked` gets the index chosen, and is not called when the menu closes
// without a choice. False (nothing shown) when the menu cannot be made.
bool popUpMenu(QQuickWindow *window, const QStringList &titles, QPoint anchor, std::function<void(int)> picked);

// A file dialog over `window`: "Save a Copy" of `suggestedFile`, or one that
// chooses several existing files starting in `folder`. Not modal: the person
// may keep working while it is up. `done` gets the files chosen, or nothing
// when the dialog is cancelled or cannot be shown; called once.
struct FileQuestion
{
    enum class Kind { saveFile, openFiles };
    Kind kind = Kind::openFiles;
    QString title;
    // The folder it starts in (openFiles) or the file it proposes (saveFile).
    QUrl start;
};
void askForFiles(QQuickWindow *window, const FileQuestion &question,
                 std::function<void(std::optional<QList<QUrl>>)> done);

} // namespace DesktopPrompts
