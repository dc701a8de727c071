// The demo tenant: a tenant server on 127.0.0.1 for trying the client on a
// machine with no real tenant. It prints its address and serves until stopped.
#include "FakePlayerService.h"
#include "FakeReaderEngine.h"
#include "FakeReaderThemes.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTextStream>

namespace {

// The files under a folder of the built-in demo content, named `prefix` +
// their path below it.
QList<testzip::Entry> demoFiles(const QString &folder, const QString &prefix)
{
    QList<testzip::Entry> entries;
    const QString root = QStringLiteral(":/demo/") + folder;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            entries << testzip::Entry{prefix + QDir(root).relativeFilePath(file.fileName()), file.readAll()};
    }
    return entries;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    fake::TenantServer server;
    if (!server.start()) {
        QTextStream(stderr) << "The demo tenant could not listen on 127.0.0.1\n";
        return 1;
    }
    // The tenant's configuration endpoint and services, with two users.
    fake::Tenant tenant(server);
    fake::Tenant::User learner;
    learner.userName = QStringLiteral("learner");
    learner.password = QStringLiteral("learner");
    tenant.addUser(learner);
    fake::Tenant::User teacher;
    teacher.userName = QStringLiteral("teacher");
    teacher.password = QStringLiteral("teacher");
    teacher.type = QStringLiteral("TEACHER");
    teacher.screenType = QStringLiteral("TeacherScreen");
    teacher.id = QStringLiteral("1002");
    tenant.addUser(teacher);
    // A password reset sends the teacher an e-mail; the learner asks a teacher.
    tenant.setPasswordReset(learner.userName, fake::Tenant::PasswordReset::AskTeacher);
    for (const char *feature : {"ClassResourcesVisibility", "MyResourcesVisibility"})
        tenant.setFeature(QString::fromLatin1(feature), true);

    // A small catalogue, so that a sign-in shows a shelf with thumbnails.
    struct Sample
    {
        const char *id;
        const char *type;
        const char *title;
        quint32 colour;
    };
    const Sample samples[] = {
        {"101", "ebook", "The Tide Pool", 0xff2e86ab},
        {"102", "pdf", "Field Guide to Birds", 0xff3a7d44},
        {"103", "audio", "Songs of the Sea", 0xffd1495b},
        {"104", "link", "Weather Explorer", 0xffedae49},
    };
    QStringList everything;
    for (const Sample &sample : samples) {
        const QString id = QString::fromLatin1(sample.id);
        QVariantMap item{{QStringLiteral("productType"), QString::fromLatin1(sample.type)},
                         {QStringLiteral("title"), QString::fromUtf8(sample.title)}};
        // Book 101 opens in the reader page, with reader theme 7.
        if (id == QLatin1String("101")) {
            item.insert(QStringLiteral("renderMetadata"), QStringLiteral("orilla|1.0"));
            item.insert(QStringLiteral("readerThemeId"), QStringLiteral("7"));
        }
        tenant.addCatalogueProduct(id, item);
        const QByteArray picture = fake::Tenant::pngImage(sample.colour);
        tenant.setThumbnail(id + QStringLiteral("_grid.png"), picture);
        tenant.setThumbnail(id + QStringLiteral("_list.png"), picture);
        everything << id;
    }
    // Book 101's package holds the book in the reader page's format; its
    // reader theme comes from the tenant.
    tenant.setPackage(QStringLiteral("101.zip"), fake::zipPackage(demoFiles(QStringLiteral("book-101"), QStringLiteral("101/"))));
    fake::ReaderThemes themes(server, tenant);
    QList<testzip::Entry> theme = demoFiles(QStringLiteral("theme-7"), QString());
    theme << testzip::Entry{QStringLiteral("version.json"), QByteArrayLiteral("{\"readerThemeVersion\": \"1\"}")};
    themes.setPackage(QStringLiteral("7"), fake::zipPackage(theme));
    // The reader-engine update check: the engine among the resources is current.
    fake::ReaderEngine engine(server);
    tenant.setAssignedProducts(learner.userName, everything);
    tenant.setAssignedProducts(teacher.userName, QStringLiteral("101, 102, 104"));

    QTextStream out(stdout);
    out << server.baseUrl() << Qt::endl;
    out << "TAVRIX_CONFIG_ENDPOINT=" << tenant.configurationEndpointUrl() << "  school: Demo School  app id: "
        << tenant.appId() << "  users: learner/learner, teacher/teacher" << Qt::endl;
    const int status = app.exec();
    server.stop();
    return status;
}
