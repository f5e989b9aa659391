// The question drawn at the right of its row: every part it shows at the
// column's right edge and on whole pixels of it, however wide the row and
// whichever parts the question has.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace QuestionBubbleRenderTests {

namespace {

class QuestionBubbleRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        AnswerPlatform::install(&platform);
        registerChatWindowTypes();
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("QuestionHolder.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The row at a place and width that are not whole pixels, as a
        // window's own layout may leave it.
        file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow.Rows\n"
                   "Rectangle { id: holder; required property MessageRowModel model; required property real rowWidth\n"
                   " width: Math.ceil(rowWidth) + 36; height: line.height + 36; color: KitPalette.canvas\n"
                   " MessageRow { id: line; x: 18.5; y: 18; width: holder.rowWidth; row: holder.model } }\n");
    }
    void TearDown() override
    {
        AnswerPlatform::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }

    MemoryUserDefaults defaults;
    TestAppearance appearance;
    RecordingAnswerPlatform platform;
    QTemporaryDir dir;
};

// Each part the question shows (the documents, the bubble, the waiting
// note, the way back to a lost picture, the buttons) ends at the column's
// right edge, no wider than the column nor narrower than it asks (unless
// the column is), as high as it asks rounded up, on whole pixels of the
// column, one under the other four pixels apart with the hidden parts
// taking no room; the column never reaches the row's left edge.
TEST_F(QuestionBubbleRender, ItsPartsEndAtTheRightOnWholePixels)
{
    const struct
    {
        const char *name;
        const char *status; // "queued" shows the note, "error" the lost picture's way back
        const char *text;
        const char *documents;
    } cases[] = {
        {"short", "done", "hi", ""},
        {"waiting with documents", "queued", "Which of these two flats is closer to the station?", "a.pdf\nb.docx"},
        {"long, wrapping", "done",
         "A long question that goes on and on, well past the width the row allows a bubble, so that its text has "
         "to wrap over several lines inside the bubble at the right.",
         "a report with a long name.pdf\nthe second document, with an even longer name.xlsx"},
        {"lost picture", "error", "What is in this picture?", ""},
    };
    for (const auto &c : cases) {
        for (const double rowWidth : {604.0, 431.5, 300.25}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rowWidth));
            auto message = Message::create(QStringLiteral("user"), QString::fromUtf8(c.text), MessageStatus::Done);
            message->setStatusRaw(QString::fromLatin1(c.status));
            if (*c.documents)
                message->setDocName(QString::fromUtf8(c.documents));
            MessageRowModel row(message, MessageRowCallbacks{});
            int partsSeen = 0;
            const KitSnapshotResult shot = kitRenderQml(
                QUrl::fromLocalFile(dir.filePath(QStringLiteral("QuestionHolder.qml"))),
                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&row)}, {QStringLiteral("rowWidth"), rowWidth}},
                QSize(640, 400), [&](QQuickItem &root) {
                    QQuickItem *column = kitFindItem(root, QStringLiteral("questionColumn"));
                    ASSERT_NE(column, nullptr);
                    const QRectF columnPlace = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
                    QQuickItem *rowItem = column->parentItem();
                    const QRectF rowPlace = rowItem->mapRectToScene(QRectF(0, 0, rowItem->width(), rowItem->height()));
                    EXPECT_GE(columnPlace.left() - rowPlace.left(), 80 - 0.5) << "the question reaches the left edge";
                    EXPECT_LE(std::abs(columnPlace.right() - rowPlace.right()), 0.5);
                    double nextTop = 0;
                    for (QQuickItem *part : column->childItems()) {
                        if (!part->isVisible())
                            continue;
                        ++partsSeen;
                        const std::string name = part->objectName().toStdString() + " "
                                                 + part->metaObject()->className();
                        const QRectF at = part->mapRectToItem(column, QRectF(0, 0, part->width(), part->height()));
                        EXPECT_DOUBLE_EQ(at.x(), std::round(at.x())) << name;
                        EXPECT_DOUBLE_EQ(at.y(), std::round(at.y())) << name;
                        // The column's right edge rounded up, as a layout rounds it.
                        EXPECT_LE(std::abs(at.right() - std::ceil(column->width())), 0.5)
                            << name << " is not at the right edge";
                        EXPECT_LE(at.width(), std::ceil(column->width())) << name << " is wider than the column";
                        EXPECT_GE(at.width(), std::min(part->implicitWidth(), column->width()))
                            << name << " is narrower than it asks";
                        EXPECT_DOUBLE_EQ(at.height(), std::ceil(part->implicitHeight())) << name;
                        EXPECT_DOUBLE_EQ(at.top(), nextTop) << name;
                        nextTop = at.bottom() + 4;
                    }
                    EXPECT_DOUBLE_EQ(column->height(), nextTop - 4) << "the column is not as high as its parts";
                });
            EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
            const int expectedParts = 2 + (*c.documents ? 1 : 0) + (std::string(c.status) == "queued" ? 1 : 0)
                                      + (std::string(c.status) == "error" ? 1 : 0);
            EXPECT_EQ(partsSeen, expectedParts);
        }
    }
}

} // namespace

} // namespace QuestionBubbleRenderTests
