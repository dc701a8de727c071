#include "util/Log.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication::setQuitOnLastWindowClosed(true);

    QMainWindow window;
    window.setWindowTitle(QApplication::applicationName());
    window.setCentralWidget(new QLabel(QStringLiteral("Tavrix"), &window));
    window.resize(1024, 720);
    window.show();
    return app.exec();
}
