#pragma once
// The one move of the notes folder that may run at a time in the whole
// program: linking a folder the person chose (the notes are copied into it)
// or going back to this app's storage (the linked folder's notes are copied
// back). Every screen that offers a move (the place choice, the Memory
// settings, the view shown when the folder cannot be reached) starts it here,
// so a second move started anywhere is refused with the same sentence, and
// every screen can show which move is under way.
//
// The claim of `moving` and its test happen in one step on the interface
// thread, so two moves can never both start. The file work runs in the store
// off the interface thread; a move cannot be cancelled once started.
// Interface thread only.
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class MemoryStore;

class MemoryFolderMoves : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per program")
    // "linking", "unlinking", or "" while no move runs.
    Q_PROPERTY(QString moving READ movingName NOTIFY movingChanged)
public:
    enum class Direction { linking, unlinking };

    using Result = std::optional<MemoryNotice>;
    using Operation = std::function<QCoro::Task<Result>()>;
    using Working = std::function<void(std::optional<QString>)>;
    using Noticed = std::function<void(Result)>;

    static inline const QString kStillMoving = QStringLiteral("Your notes are still moving. Try again in a moment.");
    static inline const QString kLinkingText = QStringLiteral("Moving your notes to the folder\u2026");
    static inline const QString kUnlinkingText = QStringLiteral("Copying your notes back into this app\u2026");
    static inline const QString kLinkFallback = QStringLiteral("The notes folder is not available right now.");
    static inline const QString kUnlinkFailed =
        QStringLiteral("Your notes could not all be copied back, so the folder is still linked.");

    explicit MemoryFolderMoves(QObject *parent = nullptr);
    ~MemoryFolderMoves() override;

    // The installed instance; without one, one made on first use that lives
    // until the program ends.
    static MemoryFolderMoves &shared();
    // Tests install their own; nullptr goes back to the fallback. Not owned.
    static void install(MemoryFolderMoves *moves);

    std::optional<Direction> moving() const { return m_moving; }
    QString movingName() const;

    // Runs `operation` unless a move is under way, which gives the busy
    // notice at once without running it. `moving` names the move while it runs.
    QCoro::Task<Result> run(Direction direction, Operation operation);

    // The link's work: the store links `folder` under the wash generation the
    // flow read at its start. Nothing on success, else the failure's notice.
    static QCoro::Task<Result> linkFolder(MemoryStore *store, QString folder, qint64 generation);
    // Going back to this app's storage, whole: refused as busy without
    // touching `working`; else `working` shows the copying text until the
    // store's work ends.
    QCoro::Task<Result> useAppStorage(MemoryStore *store, Working working);

    // The notice of an unlink that failed: the folder stays linked.
    static MemoryNotice unlinkFailure(const std::exception_ptr &failure);

    // What a screen does when the person picked a folder to link: shows the
    // moving text at once, then runs the link here and hands the outcome to
    // `noticed` (nothing clears the screen's notice) before clearing the
    // working text. Both callbacks are dropped once `screen` is gone.
    void startLink(QObject *screen, MemoryStore *store, const QString &folder, Working working, Noticed noticed);
    // The same for going back to this app's storage.
    void startUseAppStorage(QObject *screen, MemoryStore *store, Working working, Noticed noticed);

signals:
    void movingChanged();

private:
    void setMoving(std::optional<Direction> moving);

    std::optional<Direction> m_moving;
};
