// Test entry: a QCoreApplication (or QApplication for GUI tests, which
// provide their own main via KESTRUM_GUI_TEST_MAIN) around GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>

#ifndef KESTRUM_NO_DEFAULT_MAIN
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#endif
