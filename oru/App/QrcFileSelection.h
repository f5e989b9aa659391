#pragma once
// A QML engine's file selector, made cheap for the program's resources.
//
// For every QML or script file an engine reads, its file selector looks for
// a "+<selector>" folder beside the file for each selector it knows (the
// locale's names, the platform's, the controls style). For a file in the
// program's resources each of those looks searches every resource tree the
// program registered (one per QML module and library, dozens), and together
// they were the largest single cost of reading the main window's QML types.
// Resources do not change while the program runs, so whether a resource
// folder holds any "+" folder at all is found once per folder: a file in a
// folder without one is left as it is, which is what the selector gives for
// it; every other address still goes through the engine's own interceptors
// (its file selector), which keep deciding. A qmldir file, which the file
// selector never changes, goes to them without its folder looked up.
//
// Thread-safe: the engine calls it on its loading thread and on the
// interface thread.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QQmlAbstractUrlInterceptor>
#include <QString>

class QQmlEngine;

class QrcFileSelection : public QObject, public QQmlAbstractUrlInterceptor
{
    Q_OBJECT
public:
    // Takes the engine's interceptors over (in their order, an application
    // engine's file selector made first) and puts this in their place; it
    // lives as long as the engine. Call before the engine reads any QML.
    // Asking QQmlFileSelector::get() for the engine's selector afterwards
    // would make a second selector, which undoes the saving (the program
    // never asks).
    static QrcFileSelection *install(QQmlEngine &engine);

    QUrl intercept(const QUrl &url, DataType type) override;

    // Whether the resource folder (":/a/b") holds a folder whose name starts
    // with "+"; looked up once per folder.
    bool folderSelects(const QString &folder);

private:
    QrcFileSelection(QList<QQmlAbstractUrlInterceptor *> wrapped, QObject *parent);

    const QList<QQmlAbstractUrlInterceptor *> m_wrapped;
    QMutex m_lock;
    QHash<QString, bool> m_selects;
};
