#pragma once
// The person's text size must reach reading text unchanged, while controls
// may not grow past xxxLarge or their rows break. Two marks share the work:
//
//  - a control wears the chrome cap: everything inside it is capped at
//    xxxLarge, and the uncapped size around the control is recorded for the
//    content inside (the reader size);
//  - reading text wears the reading mark: where a reader size is recorded it
//    is drawn at exactly that size; where none is, nothing changes.
//
// In QML both are attached properties of any item, and inherited down the
// item tree like an environment value:
//
//   Item { ReaderType.chromeCap: true            // a control
//       Text { ReaderType.reading: true          // its reading text
//              font.pixelSize: 15 * ReaderType.scale } }
//
// The person's size enters at a window's root item (ReaderType.personSize);
// without one it is `large`. It lives in the kit because controls of every
// screen (the answer's code block header among them) wear the cap.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQuickItem;

enum class DynamicTypeSize {
    xSmall, small, medium, large, xLarge, xxLarge, xxxLarge,
    accessibility1, accessibility2, accessibility3, accessibility4, accessibility5
};

// xxxLarge: the largest size a control is drawn at.
DynamicTypeSize chromeTypeCeiling();

// What the items below a point of the tree see.
struct TypeEnvironment
{
    DynamicTypeSize size = DynamicTypeSize::large;
    std::optional<DynamicTypeSize> readerTypeSize; // recorded only by the chrome cap
    bool operator==(const TypeEnvironment &) const = default;
};

// The environment of the content inside a control wearing the chrome cap.
TypeEnvironment chromeTypeCap(const TypeEnvironment &around);
// The environment of reading text: the recorded size when there is one.
TypeEnvironment readingType(const TypeEnvironment &around);

// The text scale of a size relative to `large` (body text 17 points there).
double dynamicTypeScale(DynamicTypeSize size);
// "xSmall" ... "accessibility5".
QString dynamicTypeSizeName(DynamicTypeSize size);

class ReaderTypeAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool chromeCap READ chromeCap WRITE setChromeCap NOTIFY marksChanged)
    Q_PROPERTY(bool reading READ reading WRITE setReading NOTIFY marksChanged)
    // The person's size at a root (-1: inherited).
    Q_PROPERTY(int personSize READ personSize WRITE setPersonSize NOTIFY marksChanged)
    // What this item's own content sees.
    Q_PROPERTY(int size READ size NOTIFY environmentChanged)
    Q_PROPERTY(int readerSize READ readerSize NOTIFY environmentChanged) // -1: none recorded
    Q_PROPERTY(double scale READ scale NOTIFY environmentChanged)
public:
    explicit ReaderTypeAttached(QObject *owner);

    bool chromeCap() const { return m_chromeCap; }
    void setChromeCap(bool on);
    bool reading() const { return m_reading; }
    void setReading(bool on);
    int personSize() const { return m_personSize; }
    void setPersonSize(int size);

    int size() const { return int(m_environment.size); }
    int readerSize() const { return m_environment.readerTypeSize ? int(*m_environment.readerTypeSize) : -1; }
    double scale() const { return dynamicTypeScale(m_environment.size); }
    const TypeEnvironment &environment() const { return m_environment; }

signals:
    void marksChanged();
    void environmentChanged();

private:
    void followParent();
    void recompute();

    QPointer<QQuickItem> m_item;
    QPointer<ReaderTypeAttached> m_above;
    bool m_chromeCap = false;
    bool m_reading = false;
    int m_personSize = -1;
    TypeEnvironment m_environment;
};

class ReaderType : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ReaderType is only available as attached properties")
    QML_ATTACHED(ReaderTypeAttached)
public:
    enum Size {
        XSmall, Small, Medium, Large, XLarge, XXLarge, XXXLarge,
        Accessibility1, Accessibility2, Accessibility3, Accessibility4, Accessibility5
    };
    Q_ENUM(Size)
    static ReaderTypeAttached *qmlAttachedProperties(QObject *object) { return new ReaderTypeAttached(object); }
};
