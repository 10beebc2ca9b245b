#include "app/shell/app_main.h"

#include <QApplication>

int run(int argc, char **argv) {
    QApplication app(argc, argv);
    return app.exec();
}
