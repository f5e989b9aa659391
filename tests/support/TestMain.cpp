// GoogleTest entry point shared by every suite: a Qt application object exists
// for the whole run so event loops, timers, sockets and offscreen rendering work.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("quoril.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("O.ru"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
