// The demo tenant: the demo school on 127.0.0.1, for trying the client on a
// machine with no real tenant. It prints its address and serves until
// stopped. It listens on School::kPort (or TAVRIX_DEMO_PORT) when that port
// is free, and keeps what clients send it under the user's data folder, so
// a later run continues the session of an earlier one. While one runs, a
// second start prints the running one's address and ends. For stress runs,
// TAVRIX_DEMO_BOOK_FILLER adds that many bytes of filler to the book's
// package and TAVRIX_DEMO_PACKAGE_RATE sends packages at that many bytes a
// second, so that a download and an unpacking last long enough to be killed
// in.
#include "DemoSchool.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

// A whole number from `name` into `value` (left alone when unset); false
// when it holds anything else.
bool readCount(const char *name, qint64 maximum, qint64 &value)
{
    if (!qEnvironmentVariableIsSet(name))
        return true;
    bool ok = false;
    const qint64 read = qEnvironmentVariable(name).toLongLong(&ok);
    if (!ok || read < 0 || read > maximum) {
        QTextStream(stderr) << name << " must be a whole number from 0 to " << maximum << "\n";
        return false;
    }
    value = read;
    return true;
}

} // namespace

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
    if (!readCount("TAVRIX_DEMO_BOOK_FILLER", qint64(256) << 20, setup.bookFillerBytes)
        || !readCount("TAVRIX_DEMO_PACKAGE_RATE", qint64(1) << 30, setup.packageBytesPerSecond))
        return 2;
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
