#include "TestMain.h"
#include "TestZip.h"

#include "util/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray noise(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

bool writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

QStringList filesUnder(const QString &root)
{
    QStringList all;
    QDir dir(root);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : entries) {
        if (info.isDir() && !info.isSymLink())
            all += filesUnder(info.absoluteFilePath());
        else
            all << info.absoluteFilePath();
    }
    return all;
}

} // namespace

Q_DECLARE_METATYPE(QList<testzip::Entry>)

class ZipArchiveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void unpacksFilesAndFolders()
    {
        const QString zip = tmp.filePath(QStringLiteral("book.zip"));
        const QByteArray big = noise(700000);
        QVERIFY(testzip::write(zip, {{QStringLiteral("OPS/"), {}},
                                     {QStringLiteral("OPS/content.opf"), "<package/>"},
                                     {QStringLiteral("OPS/images/cover.png"), big, false, false},
                                     {QStringLiteral("mimetype"), "application/epub+zip"},
                                     {QStringLiteral("empty.txt"), {}}}));
        const QString dest = tmp.filePath(QStringLiteral("book"));
        qint64 lastDone = -1;
        qint64 lastTotal = -1;
        bool monotonic = true;
        const auto r = ZipArchive::extractAll(zip, dest, [&](qint64 done, qint64 total) {
            monotonic = monotonic && done >= lastDone;
            lastDone = done;
            lastTotal = total;
            return true;
        });
        QVERIFY2(r.ok(), qPrintable(r.message));
        QCOMPARE(r.filesWritten, 4);
        QCOMPARE(readFile(dest + QStringLiteral("/OPS/content.opf")), QByteArray("<package/>"));
        QCOMPARE(readFile(dest + QStringLiteral("/OPS/images/cover.png")), big);
        QVERIFY(QFile::exists(dest + QStringLiteral("/empty.txt")));
        QVERIFY(monotonic);
        QCOMPARE(lastDone, lastTotal);
        QCOMPARE(lastTotal, qint64(big.size() + 10 + 20));
    }

    void entryNameSafety_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a/b.txt" << true;
        QTest::newRow("dots inside name") << "a/..b/c..txt" << true;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("nested parent") << "a/../../x" << false;
        QTest::newRow("trailing parent") << "a/.." << false;
        QTest::newRow("backslash parent") << "a\\..\\..\\x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("absolute backslash") << "\\x" << false;
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void entryNameSafety()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(ZipArchive::isSafeEntryName(name), safe);
    }

    // A hostile entry refuses the whole package before anything is written.
    void hostilePackagesWriteNothing_data()
    {
        QTest::addColumn<QList<testzip::Entry>>("entries");
        QTest::newRow("zip slip") << QList<testzip::Entry>{{"ok.txt", "fine"}, {"../../escaped.txt", "bad"}};
        QTest::newRow("absolute") << QList<testzip::Entry>{{"ok.txt", "fine"}, {"/tmp/tavrix-absolute.txt", "bad"}};
        QTest::newRow("symlink") << QList<testzip::Entry>{{"ok.txt", "fine"}, {"link", "/etc", true}};
    }
    void hostilePackagesWriteNothing()
    {
        QFETCH(QList<testzip::Entry>, entries);
        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("hostile.zip"));
        QVERIFY(testzip::write(zip, entries));
        const QString dest = root.filePath(QStringLiteral("a/b/target"));
        const auto r = ZipArchive::unpackAtomically(zip, dest);
        QCOMPARE(r.error, ZipArchive::Error::UnsafeEntry);
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("a/escaped.txt"))));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/tavrix-absolute.txt")));
        QVERIFY(!QFileInfo::exists(dest));
        QCOMPARE(filesUnder(root.path()), QStringList{zip});
    }

    // A damaged stream fails, and the installed content stays as it was.
    void damagedPackageLeavesOldContent()
    {
        const QString good = tmp.filePath(QStringLiteral("v1.zip"));
        QVERIFY(testzip::write(good, {{QStringLiteral("index.html"), "version 1"}}));
        const QString dest = tmp.filePath(QStringLiteral("player"));
        QVERIFY(ZipArchive::unpackAtomically(good, dest).ok());

        const QString bad = tmp.filePath(QStringLiteral("v2.zip"));
        QVERIFY(testzip::write(bad, {{QStringLiteral("index.html"), "version 2"}, {QStringLiteral("big.bin"), noise(200000)}}));
        QVERIFY(testzip::corrupt(bad, 100000));
        const auto r = ZipArchive::unpackAtomically(bad, dest);
        QCOMPARE(r.error, ZipArchive::Error::Damaged);
        QCOMPARE(readFile(dest + QStringLiteral("/index.html")), QByteArray("version 1"));
        QCOMPARE(filesUnder(dest).size(), 1);
        // No staging folder is left beside the target.
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral(".player*")}, QDir::AllEntries | QDir::Hidden).size(), 0);
    }

    void successfulSwapReplacesOldContent()
    {
        const QString v1 = tmp.filePath(QStringLiteral("theme1.zip"));
        const QString v2 = tmp.filePath(QStringLiteral("theme2.zip"));
        QVERIFY(testzip::write(v1, {{QStringLiteral("old.css"), "a"}}));
        QVERIFY(testzip::write(v2, {{QStringLiteral("new.css"), "b"}}));
        const QString dest = tmp.filePath(QStringLiteral("theme"));
        QVERIFY(ZipArchive::unpackAtomically(v1, dest).ok());
        QVERIFY(ZipArchive::unpackAtomically(v2, dest).ok());
        QCOMPARE(QDir(dest).entryList(QDir::Files), QStringList{"new.css"});
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral(".theme*")}, QDir::AllEntries | QDir::Hidden).size(), 0);
    }

    void notAZipAndCancel()
    {
        const QString notZip = tmp.filePath(QStringLiteral("page.zip"));
        QFile f(notZip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html>404</html>");
        f.close();
        QCOMPARE(ZipArchive::unpackAtomically(notZip, tmp.filePath(QStringLiteral("x"))).error, ZipArchive::Error::CannotOpen);
        QCOMPARE(ZipArchive::extractAll(tmp.filePath(QStringLiteral("missing.zip")), tmp.filePath(QStringLiteral("y"))).error,
                 ZipArchive::Error::CannotOpen);

        const QString zip = tmp.filePath(QStringLiteral("two.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}}));
        const auto r = ZipArchive::unpackAtomically(zip, tmp.filePath(QStringLiteral("cancelled")), [](qint64, qint64) { return false; });
        QCOMPARE(r.error, ZipArchive::Error::Cancelled);
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("cancelled"))));
    }

    // Only the package's own folder becomes the target; nothing spills beside it.
    void folderOfAPackage()
    {
        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("987.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("987/"), {}},
                                     {QStringLiteral("987/OPS/book.opf"), "<package/>"},
                                     {QStringLiteral("987/mimetype"), "application/epub+zip"},
                                     {QStringLiteral("__MACOSX/987/._mimetype"), "junk"},
                                     {QStringLiteral("9870/other.txt"), "not ours"}}));
        const QString dest = root.filePath(QStringLiteral("content/987"));
        QVERIFY(ZipArchive::unpackFolderAtomically(zip, QStringLiteral("987"), dest + QStringLiteral("/old")).ok());
        QVERIFY(writeFile(dest + QStringLiteral("/stale.txt")));
        const auto r = ZipArchive::unpackFolderAtomically(zip, QStringLiteral("987"), dest);
        QVERIFY2(r.ok(), qPrintable(r.message));
        QCOMPARE(r.filesWritten, qint64(2));
        QStringList unpacked = filesUnder(root.filePath(QStringLiteral("content")));
        unpacked.sort();
        QCOMPARE(unpacked, QStringList({dest + QStringLiteral("/OPS/book.opf"), dest + QStringLiteral("/mimetype")}));

        // Without that folder the package is damaged; a bad folder name is refused.
        QCOMPARE(ZipArchive::unpackFolderAtomically(zip, QStringLiteral("988"), dest).error, ZipArchive::Error::Damaged);
        QVERIFY(QFileInfo::exists(dest + QStringLiteral("/mimetype")));
        for (const char *name : {"", "..", "a/b", "../987"})
            QCOMPARE(ZipArchive::unpackFolderAtomically(zip, QString::fromLatin1(name), dest).error, ZipArchive::Error::UnsafeEntry);
        // A hostile entry anywhere refuses the package, even outside the folder.
        const QString hostile = root.filePath(QStringLiteral("hostile.zip"));
        QVERIFY(testzip::write(hostile, {{QStringLiteral("987/a.txt"), "a"}, {QStringLiteral("../escaped.txt"), "x"}}));
        QCOMPARE(ZipArchive::unpackFolderAtomically(hostile, QStringLiteral("987"), dest).error, ZipArchive::Error::UnsafeEntry);
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("escaped.txt"))));
    }

    // A link already standing at a target path is replaced, not followed.
    void existingLinkIsNotFollowed()
    {
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside.txt"));
        QFile o(outside);
        QVERIFY(o.open(QIODevice::WriteOnly));
        o.write("keep");
        o.close();
        const QString dest = root.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/file.txt")));
        const QString zip = root.filePath(QStringLiteral("p.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("file.txt"), "new"}}));
        QVERIFY(ZipArchive::extractAll(zip, dest).ok());
        QCOMPARE(readFile(outside), QByteArray("keep"));
        QCOMPARE(readFile(dest + QStringLiteral("/file.txt")), QByteArray("new"));
    }
};

TAVRIX_TEST(ZipArchiveTest)
#include "ZipArchiveTest.moc"
