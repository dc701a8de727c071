// The data folder and the files that hold the session token or the user's
// data are the owner's alone, whatever the umask; a start tightens what an
// older version left open and removes what killed settings writes left.
#include "TestMain.h"

#include "CoreFixture.h"

#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseReaderConnect.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <sys/stat.h>

using namespace core;

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString octal(int mode)
{
    return QString::number(mode, 8);
}

void writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

class PrivateFilesTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_data;

private slots:
    // What an older version and a killed write left, before this start.
    void initTestCase()
    {
        ::umask(022);
        m_root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavrix");
        m_data = m_root + QStringLiteral("/Downloaded_Data");
        QVERIFY(QDir().mkpath(m_data));
        QCOMPARE(::chmod(QFile::encodeName(m_root).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_data).constData(), 0755), 0);
        writeFile(m_data + "/.Settings.plist", PropertyList::toXml(QVariantMap{{"ID_TOKEN", "tk-old"}}), 0644);
        writeFile(m_data + "/.TenantConfig.plist.damaged-20240101-120000", "<plist", 0644);
        writeFile(m_data + "/.Settings.plist.saving-Ab12Cd", "<?xml half a file", 0600);
        writeFile(m_data + "/.TenantConfig.plist.saving-9zZ9zz", "", 0600);
        // Beside them, files of other names stay.
        writeFile(m_data + "/notes.saving-Ab12Cd.txt", "mine", 0644);
        writeFile(m_data + "/.Settings.plist.saving-short", "mine", 0644);
        QVERIFY(QDir().mkpath(m_data + "/content"));
        writeFile(m_data + "/content/.Settings.plist.saving-Ab12Cd", "not in the data folder itself", 0644);

        startCore();
        drain();
        QCOMPARE(store()->dataDownloadPath(), m_data);
    }

    void leftoverTemporaryFilesAreGone()
    {
        QVERIFY(!QFile::exists(m_data + "/.Settings.plist.saving-Ab12Cd"));
        QVERIFY(!QFile::exists(m_data + "/.TenantConfig.plist.saving-9zZ9zz"));
        QCOMPARE(readPlist(m_data + "/.Settings.plist").value("ID_TOKEN").toString(), QStringLiteral("tk-old"));
        for (const char *kept : {"/notes.saving-Ab12Cd.txt", "/.Settings.plist.saving-short", "/content/.Settings.plist.saving-Ab12Cd"})
            QVERIFY2(QFile::exists(m_data + QLatin1String(kept)), kept);
        QCOMPARE(modeOf(m_data + "/notes.saving-Ab12Cd.txt"), 0644);
    }

    void existingFilesAreTightened()
    {
        QCOMPARE(octal(modeOf(m_root)), QStringLiteral("700"));
        QCOMPARE(octal(modeOf(m_data)), QStringLiteral("700"));
        QCOMPARE(octal(modeOf(m_data + "/.Settings.plist")), QStringLiteral("600"));
        QCOMPARE(octal(modeOf(m_data + "/.TenantConfig.plist.damaged-20240101-120000")), QStringLiteral("600"));
    }

    // Under umask 022 every settings file and database the client makes is
    // 0600, and nothing below the data root is open to other accounts'
    // writes.
    void newFilesAreTheOwnersAlone()
    {
        QVERIFY(!DatabaseConnect::connectToDatabase().isEmpty());
        QVERIFY(!DatabaseAnnotationFilesConnect::connectToDatabase().isEmpty());
        QVERIFY(!DatabaseReaderConnect::connectToDatabase().isEmpty());
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable({{"productId", "1"}, {"title", "Book 1"}}, "1", {}));
        store()->setAppSetting(QStringLiteral("SYNCDATETIME"), QStringLiteral("now"));
        store()->writeTenantConfigSettings();
        drain();

        QStringList settingsAndDatabases;
        QDirIterator it(m_root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            const int mode = modeOf(path);
            QVERIFY2((mode & 022) == 0, qPrintable(path + QStringLiteral(" has mode ") + octal(mode)));
            if (name.endsWith(".plist") || name.contains(".sqlite") || name.contains(".db")) {
                settingsAndDatabases << name;
                QVERIFY2(mode == 0600, qPrintable(path + QStringLiteral(" has mode ") + octal(mode)));
            }
        }
        for (const char *expected : {".Settings.plist", ".TenantConfig.plist", ".TenantModuleConfig.plist", "Tavrix.sqlite",
                                     "AnnotationFilesData.db", "Databases.db", "0000000000000001.db"})
            QVERIFY2(settingsAndDatabases.contains(QLatin1String(expected)), expected);
    }
};

TAVRIX_TEST(PrivateFilesTest)
#include "PrivateFilesTest.moc"
