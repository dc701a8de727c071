// The demo tenant: the demo school on 127.0.0.1, for trying the client on a
// machine with no real tenant. It prints its address and serves until
// stopped. It listens on School::kPort (or TAVRIX_DEMO_PORT) when that port
// is free, and keeps what clients send it under the user's data folder, so
// a later run continues the session of an earlier one. While one runs, a
// second start prints the running one's address and ends.
#include "DemoSchool.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Stopped by a signal it loses nothing: what a client sent is kept
    // before the client hears it arrived.
    demo::School::Setup setup;
    setup.stateFolder = demo::School::defaultStateFolder();
    setup.port = demo::School::kPort;
    if (qEnvironmentVariableIsSet("TAVRIX_DEMO_PORT")) {
        bool ok = false;
        const uint port = qEnvironmentVariable("TAVRIX_DEMO_PORT").toUInt(&ok);
        if (!ok || port == 0 || port > 65534) {
            QTextStream(stderr) << "TAVRIX_DEMO_PORT must be a port number from 1 to 65534\n";
            return 2;
        }
        setup.port = quint16(port);
    }
    // One school per state folder: a second start names the one that
    // serves and leaves the serving to it.
    const QStringList serving = demo::School::servingSchool(setup.stateFolder);
    if (!serving.isEmpty()) {
        QTextStream out(stdout);
        for (const QString &line : serving)
            out << line << Qt::endl;
        QTextStream(stderr) << "A demo tenant already serves from " << setup.stateFolder << "; this start leaves it to that one\n";
        return 0;
    }
    demo::School school(setup);
    if (!school.start()) {
        QTextStream(stderr) << "The demo tenant could not listen on 127.0.0.1\n";
        return 1;
    }
    QTextStream out(stdout);
    out << school.server().baseUrl() << Qt::endl;
    out << school.summary() << Qt::endl;
    if (school.server().port() != setup.port)
        QTextStream(stderr) << "Port " << setup.port << " is taken; the demo tenant listens on " << school.server().port() << " instead\n";
    if (!school.keepsState())
        QTextStream(stderr) << "The demo tenant keeps nothing between runs this time\n";
    return app.exec();
}
