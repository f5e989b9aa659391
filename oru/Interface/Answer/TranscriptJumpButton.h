#pragma once
// What the "Jump to the latest" button shows and says; TranscriptJumpButton.qml
// draws it: the symbol in the brand face, 15 pt semibold, coloured ink, centred
// in a circle of the button size filled with surface and outlined in line
// (1 point), with a soft shadow; it enters and leaves as a scale from 0.85
// combined with a fade. The chat window shows it when the follower's
// showsJumpButton says so, centred along the transcript's bottom edge.
#include <QObject>
#include <QString>

class TranscriptJumpButtonLook : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(double symbolSize READ symbolSize CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
    Q_PROPERTY(QString accessibilityIdentifier READ accessibilityIdentifier CONSTANT)
    Q_PROPERTY(double buttonSize READ buttonSize CONSTANT)
    Q_PROPERTY(double bottomPadding READ bottomPadding CONSTANT)
    Q_PROPERTY(double hiddenScale READ hiddenScale CONSTANT)
    Q_PROPERTY(int showHideMs READ showHideMs CONSTANT)
    Q_PROPERTY(double shadowOpacity READ shadowOpacity CONSTANT)
    Q_PROPERTY(double shadowRadius READ shadowRadius CONSTANT)
    Q_PROPERTY(double shadowOffsetY READ shadowOffsetY CONSTANT)
public:
    explicit TranscriptJumpButtonLook(QObject *parent = nullptr) : QObject(parent) {}

    QString symbol() const { return QStringLiteral("arrow.down"); }
    double symbolSize() const { return 15; }
    QString accessibilityLabel() const { return QStringLiteral("Jump to the latest"); }
    QString accessibilityIdentifier() const { return QStringLiteral("jump-to-latest"); }
    // The size the chat window gives the button (before the text scale).
    double buttonSize() const { return 38; }
    double bottomPadding() const { return 10; }
    double hiddenScale() const { return 0.85; }
    int showHideMs() const { return 150; }
    double shadowOpacity() const { return 0.15; }
    double shadowRadius() const { return 6; }
    double shadowOffsetY() const { return 2; }
};
