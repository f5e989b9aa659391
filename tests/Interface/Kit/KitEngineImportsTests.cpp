// Where an engine set up for the program's views looks for QML modules: the
// program's own modules in its resources first, Qt's in Qt's QML folder
// (not in the copies of their qmldir files among Qt's resources), and the
// paths the person or Qt named otherwise, in their order.
#include "oru/Interface/Kit/KitRegistration.h"

#include <QByteArray>
#include <QFile>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace KitEngineImportsTests {

namespace {

const QString kProgramModules = QStringLiteral("qrc:/qt/qml");
const QString kQtModulesInResources = QStringLiteral("qrc:/qt-project.org/imports");

// QML_IMPORT_PATH as a test sets it, put back as it was afterwards.
class ImportPathVariable
{
public:
    explicit ImportPathVariable(const QByteArray &value)
        : m_had(qEnvironmentVariableIsSet("QML_IMPORT_PATH"))
        , m_old(qgetenv("QML_IMPORT_PATH"))
    {
        qputenv("QML_IMPORT_PATH", value);
    }
    ~ImportPathVariable()
    {
        if (m_had)
            qputenv("QML_IMPORT_PATH", m_old);
        else
            qunsetenv("QML_IMPORT_PATH");
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(KitEngineImports, PutsTheProgramsModulesFirstAndLeavesQtsResourceCopiesOut)
{
    QTemporaryDir named;
    ASSERT_TRUE(named.isValid());
    const ImportPathVariable variable(QFile::encodeName(named.path()));
    QQmlEngine engine;
    const QStringList before = engine.importPathList();
    // Qt's own list names the resource copies, the person's path and Qt's folder.
    ASSERT_TRUE(before.contains(kQtModulesInResources));
    ASSERT_TRUE(before.contains(named.path()));
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    ASSERT_TRUE(before.contains(qtFolder));

    registerKitEngine(engine);
    const QStringList after = engine.importPathList();
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.first(), kProgramModules);
    EXPECT_EQ(after.count(kProgramModules), 1);
    EXPECT_FALSE(after.contains(kQtModulesInResources));
    // Every other path stays, in Qt's order.
    QStringList others = before;
    others.removeAll(kQtModulesInResources);
    others.removeAll(kProgramModules);
    EXPECT_EQ(after.mid(1), others);

    // An engine set up twice keeps its list.
    registerKitEngine(engine);
    EXPECT_EQ(engine.importPathList(), after);
}

// Qt's modules, found in Qt's QML folder, import as they did from the
// resource copies: the controls with their style (a styled button, a menu),
// the layouts, the templates, the window types, and the kit's module
// beside them.
TEST(KitEngineImports, QtsModulesAndTheKitStillImport)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n"
                      "import QtQuick.Templates as T\nimport QtQuick.Window\nimport Oru.Interface.Kit\n"
                      "ColumnLayout {\n"
                      "  property alias button: button\n"
                      "  property bool templated: button instanceof T.Button\n"
                      "  Button { id: button; text: \"A button\" }\n"
                      "  Menu { MenuItem { text: \"One\" } }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/kit-engine-imports/Probe.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    EXPECT_TRUE(made->property("templated").toBool());
    auto *button = made->property("button").value<QQuickItem *>();
    ASSERT_NE(button, nullptr);
    // The style gave the button its look: a background item and a size.
    EXPECT_NE(button->property("background").value<QQuickItem *>(), nullptr);
    EXPECT_GT(button->implicitWidth(), 0);
}

} // namespace KitEngineImportsTests
