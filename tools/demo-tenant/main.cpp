// The demo tenant: the demo school on 127.0.0.1, for trying the client on a
// machine with no real tenant. It prints its address and serves until stopped.
#include "DemoSchool.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    demo::School school;
    if (!school.start()) {
        QTextStream(stderr) << "The demo tenant could not listen on 127.0.0.1\n";
        return 1;
    }
    QTextStream out(stdout);
    out << school.server().baseUrl() << Qt::endl;
    out << school.summary() << Qt::endl;
    return app.exec();
}
