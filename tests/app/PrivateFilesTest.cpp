// The data folder and the files that hold the session token or the user's
// data are the owner's alone, whatever the umask; a start tightens what an
// older version left open and removes what killed settings writes left
// (its sweep on the unpack queue, beside the thumbnails it passes over).
#include "TestMain.h"

#include "CoreFixture.h"

#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "downloads/LeftoverSweep.h"
#include "util/InUseLock.h"
#include "util/FolderSwap.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <thread>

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
        // Names without a leading dot among a shelf's thumbnails.
        writeFile(m_data + "/filterData.json.saving-Qq11Ww", "{", 0600);
        writeFile(m_data + "/Tavrix.sqlite-wal", "", 0644);
        writeFile(m_data + "/AnnotationFilesData.db-journal", "", 0640);
        for (const char *thumbnail : {"/12_GRID_THUMBNAIL.png", "/12_LIST_THUMBNAIL.png", "/13_GRID_THUMBNAIL.png"})
            writeFile(m_data + QLatin1String(thumbnail), "PNG", 0644);
        // Working copies of an upgrade that a kill cut short.
        writeFile(m_data + "/Tavrix_copy.sqlite", "", 0600);
        writeFile(m_data + "/Tavrix_copy.sqlite-journal", "", 0600);
        writeFile(m_data + "/AnnotationFilesData_copy.db-wal", "", 0600);
        writeFile(m_data + "/AnnotationFilesData_copy.db.partial", "", 0600);
        // The reader's web databases and their index.
        QVERIFY(QDir().mkpath(m_root + "/WebKit/Databases/file__0"));
        writeFile(m_root + "/WebKit/Databases/file__0/0000000000000001_copy.db", "", 0600);
        writeFile(m_root + "/WebKit/Databases/Databases.db", "", 0644);
        writeFile(m_root + "/WebKit/Databases/file__0/0000000000000007.db", "", 0644);

        startCore();
        // Nothing of the folder is listed before the first window: the
        // sweep the start queues does it.
        QVERIFY(QFile::exists(m_data + "/.Settings.plist.saving-Ab12Cd"));
        QCOMPARE(octal(modeOf(m_data + "/Tavrix.sqlite-wal")), QStringLiteral("644"));
        LeftoverSweep::queueAtStart();
        drain();
        QCOMPARE(store()->dataDownloadPath(), m_data);
    }

    void leftoverTemporaryFilesAreGone()
    {
        QVERIFY(!QFile::exists(m_data + "/.Settings.plist.saving-Ab12Cd"));
        QVERIFY(!QFile::exists(m_data + "/.TenantConfig.plist.saving-9zZ9zz"));
        QCOMPARE(readPlist(m_data + "/.Settings.plist").value("ID_TOKEN").toString(), QStringLiteral("tk-old"));
        QVERIFY(!QFile::exists(m_data + "/filterData.json.saving-Qq11Ww"));
        QCOMPARE(QDir(m_data).entryList({"*_copy*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(!QFile::exists(m_root + "/WebKit/Databases/file__0/0000000000000001_copy.db"));
        for (const char *kept : {"/notes.saving-Ab12Cd.txt", "/.Settings.plist.saving-short", "/content/.Settings.plist.saving-Ab12Cd"})
            QVERIFY2(QFile::exists(m_data + QLatin1String(kept)), kept);
        QCOMPARE(modeOf(m_data + "/notes.saving-Ab12Cd.txt"), 0644);
        for (const char *thumbnail : {"/12_GRID_THUMBNAIL.png", "/12_LIST_THUMBNAIL.png", "/13_GRID_THUMBNAIL.png"})
            QCOMPARE(modeOf(m_data + QLatin1String(thumbnail)), 0644);
    }

    // A write of this run's is not a killed one's: neither its open
    // temporary file (writes run beside the sweep) nor one made after the
    // sweep's moment goes.
    void thisRunsTemporariesStay()
    {
        const QString settings = m_data + "/.Concurrent.plist";
        std::atomic<bool> writing{true};
        std::atomic<int> failed{0};
        std::thread writer([&] {
            for (int i = 0; i < 300; ++i) {
                if (!PropertyList::writeAtomically(settings, QVariantMap{{"n", i}}))
                    ++failed;
            }
            writing = false;
        });
        int sweeps = 0;
        while (writing) {
            LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
            ++sweeps;
        }
        writer.join();
        QVERIFY(sweeps > 0);
        QCOMPARE(failed.load(), 0);
        QCOMPARE(readPlist(settings).value("n").toInt(), 299);

        const qint64 cutoff = FolderSwap::nowForChangeTimes();
        // Change times are the file system's clock's: made well after it.
        QTRY_VERIFY(FolderSwap::nowForChangeTimes() > cutoff + 20000000);
        writeFile(m_data + "/.Settings.plist.saving-Nn22Mm", "", 0600);
        LeftoverSweep::sweep(cutoff);
        QVERIFY(QFile::exists(m_data + "/.Settings.plist.saving-Nn22Mm"));
        LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
        QVERIFY(!QFile::exists(m_data + "/.Settings.plist.saving-Nn22Mm"));
    }

    // An upgrade under way, here or in a second start, holds its working
    // copy locked: the sweep leaves it.
    void workingCopyInUseStays()
    {
        const QString copy = m_data + "/Tavrix_copy.sqlite";
        writeFile(copy, "", 0600);
        {
            const InUseLock upgrading = InUseLock::take(copy);
            QVERIFY(upgrading.held());
            LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
            QVERIFY(QFile::exists(copy));
        }
        LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
        QVERIFY(!QFile::exists(copy));
    }

    void existingFilesAreTightened()
    {
        QCOMPARE(octal(modeOf(m_root)), QStringLiteral("700"));
        QCOMPARE(octal(modeOf(m_data)), QStringLiteral("700"));
        QCOMPARE(octal(modeOf(m_data + "/.Settings.plist")), QStringLiteral("600"));
        QCOMPARE(octal(modeOf(m_data + "/.TenantConfig.plist.damaged-20240101-120000")), QStringLiteral("600"));
        for (const QString &path : {m_data + "/Tavrix.sqlite-wal", m_data + "/AnnotationFilesData.db-journal",
                                    m_root + "/WebKit/Databases/Databases.db", m_root + "/WebKit/Databases/file__0/0000000000000007.db"})
            QVERIFY2(modeOf(path) == 0600, qPrintable(path + QStringLiteral(" has mode ") + octal(modeOf(path))));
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
