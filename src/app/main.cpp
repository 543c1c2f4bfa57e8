#include <QApplication>
#include <QMainWindow>

#include "link/app_version.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QString::fromLatin1(APP_NAME));
    w.show();
    return app.exec();
}
