#pragma once

// The Qt Quick file and folder dialogs under a drawn view, for tests that
// check a view makes its dialogs only when first asked for.

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QStringList>

namespace OruTestSupport {

inline QList<QObject *> quickDialogsUnder(const QQuickItem &root)
{
    QList<QObject *> found;
    for (QObject *object : root.findChildren<QObject *>())
        if (object->inherits("QQuickAbstractDialog"))
            found << object;
    return found;
}

// The class names of the dialogs that are open, sorted.
inline QStringList openQuickDialogs(const QQuickItem &root)
{
    QStringList names;
    for (QObject *dialog : quickDialogsUnder(root))
        if (dialog->property("visible").toBool())
            names << QString::fromLatin1(dialog->metaObject()->className());
    names.sort();
    return names;
}

} // namespace OruTestSupport
