// The demo tenant: a tenant server on 127.0.0.1 for trying the client on a
// machine with no real tenant. It prints its address and serves until stopped.
#include "FakeTenantServer.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    fake::TenantServer server;
    if (!server.start()) {
        QTextStream(stderr) << "The demo tenant could not listen on 127.0.0.1\n";
        return 1;
    }
    QTextStream(stdout) << server.baseUrl() << Qt::endl;
    return app.exec();
}
