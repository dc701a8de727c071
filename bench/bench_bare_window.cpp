// The reference of the start-up benchmark: a bare Qt Widgets window, made
// and shown the way the client's main window is.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tavrix"));
    window.resize(1024, 720);
    window.show();
    return app.exec();
}
