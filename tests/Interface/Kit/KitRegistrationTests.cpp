// The component lists of the program's QML modules are what their qmldir
// files declare: every component line ("Name 1.0 File.qml", "singleton ..."
// or "internal ..."), in order, each name once, read word by word as the
// pattern below once read them.
#include "oru/Interface/Kit/KitRegistration.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace KitRegistrationTests {

namespace {

// The grammar of a component line, as the pattern it was once read with.
QString byPattern(const QString &line)
{
    // Without Unicode properties switched on, \w and \d take ASCII characters alone, so an Arabic
    // digit or an accented letter inside a name or version fails the match. Being static, the
    // pattern is compiled on the first call and reused.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:singleton\s+|internal\s+)?([A-Z]\w*)\s+\d+\.\d+\s+\S+\.qml\s*$)"));
    // trimmed() strips Unicode spaces such as U+00A0 and U+2003 from both ends, which \s in the
    // pattern would not take; inside the line they count as ordinary characters.
    const QRegularExpressionMatch match = pattern.match(line.trimmed());
    // An empty answer means "not a component line"; it can't be mistaken for a name, as a captured
    // one holds at least its capital letter.
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

TEST(KitRegistration, AQmldirLineNamesTheComponentThePatternFound)
{
    // The lines vary one thing at a time: prefixes, spacing, letters and digits beyond ASCII, the
    // shape of the version, the file ending, and the other kinds of line a qmldir may hold.
    const QString lines[] = {
        QStringLiteral("KitGlass 1.0 KitGlass.qml"),
        QStringLiteral("  KitGlass   1.0\tKitGlass.qml  \r"),
        QStringLiteral("singleton KitPalette 1.0 KitPalette.qml"),
        QStringLiteral("internal Kit_Part2 12.34 parts/Part.qml"),
        QStringLiteral("singleton internal KitGlass 1.0 KitGlass.qml"),
        QStringLiteral("internal singleton KitGlass 1.0 KitGlass.qml"),
        QStringLiteral("singletonKitGlass 1.0 KitGlass.qml"),
        QStringLiteral("singleton 1.0 KitGlass.qml"),
        QStringLiteral("kitGlass 1.0 KitGlass.qml"),
        QStringLiteral("\u00C9cran 1.0 Ecran.qml"),
        QStringLiteral("K\u00E9t 1.0 Ket.qml"),
        QStringLiteral("Kit\u0661 1.0 Kit.qml"),
        QStringLiteral("KitGlass \u0661.0 KitGlass.qml"),
        QStringLiteral("KitGlass\u00A01.0 KitGlass.qml"),
        QStringLiteral("\u00A0KitGlass 1.0 Kit\u00A0Glass.qml\u2003"),
        QStringLiteral("KitGlass\v1.0\fKitGlass.qml"),
        QStringLiteral("KitGlass 1 KitGlass.qml"),
        QStringLiteral("KitGlass 1. KitGlass.qml"),
        QStringLiteral("KitGlass .1 KitGlass.qml"),
        QStringLiteral("KitGlass 1.0.0 KitGlass.qml"),
        QStringLiteral("KitGlass 1.0 .qml"),
        QStringLiteral("KitGlass 1.0 KitGlass.qmlx"),
        QStringLiteral("KitGlass 1.0 KitGlass.js"),
        QStringLiteral("KitGlass 1.0 KitGlass.qml extra"),
        QStringLiteral("module Oru.Interface.Kit"),
        QStringLiteral("typeinfo OruInterfaceKit.qmltypes"),
        QStringLiteral("prefer :/qt/qml/Oru/Interface/Kit/"),
        QStringLiteral("# KitGlass 1.0 KitGlass.qml"),
        QString(),
    };
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(qmldirComponentName(line), byPattern(line));
    }
    // The loop only shows that the two readers agree, so four answers are also pinned as literals.
    EXPECT_EQ(qmldirComponentName(u"singleton KitPalette 1.0 KitPalette.qml"), QStringLiteral("KitPalette"));
    EXPECT_EQ(qmldirComponentName(u"\u00A0KitGlass 1.0 Kit\u00A0Glass.qml\u2003"), QStringLiteral("KitGlass"));
    EXPECT_TRUE(qmldirComponentName(u"K\u00E9t 1.0 Ket.qml").isEmpty());
    // One prefix is allowed: once "internal" is taken, "singleton" stands where the name should be
    // and starts with a small letter.
    EXPECT_TRUE(qmldirComponentName(u"internal singleton KitGlass 1.0 KitGlass.qml").isEmpty());
}

TEST(KitRegistration, ComponentNamesAreTheQmldirComponentLines)
{
    QFile qmldir(QStringLiteral(":/qt/qml/Oru/Interface/Kit/qmldir"));
    ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly));
    QStringList expected;
    // Splitting at '\n' can leave a '\r' on a line or an empty last piece; byPattern trims the
    // first and answers the second with an empty name.
    for (const QByteArray &raw : qmldir.readAll().split('\n')) {
        const QString name = byPattern(QString::fromUtf8(raw));
        // A component declared again, say for a second version, keeps its first place in the list.
        if (!name.isEmpty() && !expected.contains(name))
            expected << name;
    }
    // Stops a nearly empty qmldir from letting the comparisons below pass on next to nothing.
    ASSERT_GT(expected.size(), 10);
    EXPECT_TRUE(expected.contains(QStringLiteral("KitGlass")));
    // List equality includes the order, so the names must come as the qmldir has them.
    EXPECT_EQ(kitComponentNames(), expected);
    EXPECT_EQ(qmlModuleComponentNames(QStringLiteral("Oru.Interface.Kit")), expected);
}

TEST(KitRegistration, AModuleNotInTheProgramListsNoComponents)
{
    EXPECT_TRUE(qmlModuleComponentNames(QStringLiteral("Oru.Interface.NoSuchModule")).isEmpty());
}

}  // namespace KitRegistrationTests
