// The start-up sweep of leftovers works by folder handles: a link planted in
// place of a folder above the leftovers leads none of its removals, renames
// or mode changes out of the data folder. Recordings put back merge with
// what stands, and nothing to put back removes nothing.
#include "CoreStart.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "downloads/LeftoverSweep.h"
#include "downloads/ProductFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <limits>

namespace {

TavrixManager *sweptStore()
{
    return TavrixManager::singletonInstance();
}

bool plantFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(mode);
}

// Every item under `root` with its mode and content, links never followed.
QMap<QString, QString> plantedTree(const QString &root)
{
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        struct stat st;
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        QString entry = QString::number(st.st_mode, 8);
        if (info.isFile() && !info.isSymLink()) {
            QFile file(info.filePath());
            entry += u' ' + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        tree.insert(QDir(root).relativeFilePath(info.filePath()), entry);
    }
    return tree;
}

// The files of plantedTree().
QMap<QString, QString> plantedFiles(const QString &root)
{
    QMap<QString, QString> files = plantedTree(root);
    files.removeIf([](const auto &entry) { return !entry.value().startsWith(QLatin1String("100")); });
    return files;
}

// Relative to the program's data root: a folder the sweep works in or above.
QString rootPath(const QString &relative)
{
    return QDir::cleanPath(TavrixManager::applicationDataRoot() + u'/' + relative);
}

} // namespace

class LeftoverSweepTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        QVERIFY(QFileInfo(sweptStore()->productDownloadPath()).isDir());
        QVERIFY(QDir().mkpath(sweptStore()->readerDataPath()));
    }

    // Each row: the folder a link to elsewhere replaces (relative to the
    // data root), and leftovers planted where the sweep would reach them
    // through it, each of a kind it removes, puts back or tightens.
    void linkAboveLeftoversIsNotFollowed_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("planted");
        const QString content = QDir(TavrixManager::applicationDataRoot()).relativeFilePath(sweptStore()->productDownloadPath());
        const QString reader = QDir(TavrixManager::applicationDataRoot()).relativeFilePath(sweptStore()->readerDataPath());
        QTest::newRow("content folder")
            << content.section(u'/', 0, -2)
            << QStringList{"en/book.part", "en/.5.old-0123456789ab/OPS/page.html", "en/.6.UserData-0123456789ab/6/AudioRecordings/r.m4a"};
        QTest::newRow("reader databases' folders")
            << reader.section(u'/', 0, 0)
            << QStringList{reader.section(u'/', 1) + "/0000000000000001_copy.db", reader.section(u'/', 1) + "/0000000000000001_copy.db-journal",
                           reader.section(u'/', 1) + "/0000000000000001.db"};
    }
    void linkAboveLeftoversIsNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, planted);
        QTemporaryDir outside;
        for (const QString &item : planted) {
            // Readable by all: a sweep through the link would also tighten them.
            QVERIFY(plantFile(outside.filePath(item), "theirs", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        }
        const QMap<QString, QString> before = plantedTree(outside.path());
        const QString linked = rootPath(link);
        const QString kept = linked + ".kept";
        QVERIFY(QDir().rename(linked, kept));
        QVERIFY(QFile::link(outside.path(), linked));

        LeftoverSweep::sweep(std::numeric_limits<qint64>::max());

        const QMap<QString, QString> after = plantedTree(outside.path());
        QVERIFY(QFile::remove(linked));
        QVERIFY(QDir().rename(kept, linked));
        QCOMPARE(after, before);
    }

    // The same leftovers in the real folders go or come back, as they did
    // when the sweep worked by paths.
    void leftoversInTheRealFoldersAreDealtWith()
    {
        const QString content = sweptStore()->productDownloadPath();
        const QString reader = sweptStore()->readerDataPath();
        QVERIFY(plantFile(content + "/book.part", "part"));
        QVERIFY(plantFile(content + "/.5.old-0123456789ab/OPS/page.html", "five"));
        QVERIFY(plantFile(content + "/6/OPS/page.html", "six"));
        QVERIFY(plantFile(content + "/.6.UserData-0123456789ab/6/AudioRecordings/r.m4a", "voice"));
        QVERIFY(plantFile(reader + "/0000000000000001_copy.db", "copy"));
        QVERIFY(plantFile(reader + "/0000000000000001_copy.db-journal", "journal"));
        QVERIFY(plantFile(reader + "/Leftover.db", "db", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        // A link under a settings write's name: unlinked, never followed.
        QTemporaryDir outside;
        QVERIFY(plantFile(outside.filePath("theirs.plist"), "theirs"));
        const QString linkedTemporary = sweptStore()->dataDownloadPath() + "/.Settings.plist.saving-Lnk123";
        QVERIFY(QFile::link(outside.filePath("theirs.plist"), linkedTemporary));

        const LeftoverSweep::Summary summary = LeftoverSweep::sweep(std::numeric_limits<qint64>::max());

        QVERIFY(!QFileInfo::exists(content + "/book.part"));
        QCOMPARE(plantedTree(content + "/5").value("OPS/page.html"), QStringLiteral("100600 five"));
        QCOMPARE(plantedTree(content + "/6").value("UserData/6/AudioRecordings/r.m4a"), QStringLiteral("100600 voice"));
        QCOMPARE(QDir(content).entryList({".5.*", ".6.*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(QDir(reader).entryList({"*_copy*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(QFileInfo(reader + "/Leftover.db").permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
        QVERIFY(!QFileInfo(linkedTemporary).isSymLink());
        QCOMPARE(plantedTree(outside.path()).value("theirs.plist"), QStringLiteral("100600 theirs"));
        QCOMPARE(summary.removed, 3);
        QCOMPARE(summary.restored, 2);
    }

    // Recordings set aside come back merged with those the folder holds
    // (the kept file wins); recordings already put back by someone else
    // leave the folder's own as they are.
    void recordingsPutBackMergeAndNothingRemovesNothing()
    {
        const QString content = sweptStore()->productDownloadPath();
        const QString aside = content + "/.81.UserData-0123456789ab";
        QVERIFY(plantFile(content + "/81/UserData/81/AudioRecordings/standing.m4a", "standing"));
        QVERIFY(plantFile(content + "/81/UserData/81/AudioRecordings/both.m4a", "new"));
        QVERIFY(plantFile(aside + "/81/AudioRecordings/both.m4a", "kept"));
        QVERIFY(plantFile(aside + "/81/AudioRecordings/kept.m4a", "kept"));

        ProductFolder::restoreUserData(aside, content + "/81");
        const QMap<QString, QString> expected{{"81/AudioRecordings/both.m4a", "100600 kept"},
                                              {"81/AudioRecordings/kept.m4a", "100600 kept"},
                                              {"81/AudioRecordings/standing.m4a", "100600 standing"}};
        QCOMPARE(plantedFiles(content + "/81/UserData"), expected);
        QVERIFY(!QFileInfo::exists(aside));

        ProductFolder::restoreUserData(aside, content + "/81");
        QCOMPARE(plantedFiles(content + "/81/UserData"), expected);
    }
};

TAVRIX_TEST(LeftoverSweepTest)
#include "LeftoverSweepTest.moc"
