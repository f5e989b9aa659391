#pragma once
// The errand turn drawn as the chat draws it: on the window background,
// inset 16 points, 640 points wide. Shared by the turn's render tests.
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

// Writes the scene into `folder` and gives its address; its required
// property "errand" takes an ErrandTurnView.
inline QUrl errandTurnScene(const QTemporaryDir &folder)
{
    static const QByteArray text = R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property ErrandTurnViewModel errand
    width: 640
    implicitHeight: turn.implicitHeight + 32
    color: KitPalette.kitWindowBackground
    ErrandChatTurn {
        id: turn
        x: 16
        y: 16
        width: root.width - 32
        errand: root.errand
    }
}
)";
    const QString path = folder.filePath(QStringLiteral("Turn.qml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
    return QUrl::fromLocalFile(path);
}
