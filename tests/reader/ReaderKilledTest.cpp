// The program killed while a book is open in the reader window: the note the
// user wrote just before is in the reader database, the database is whole,
// and the book opened again shows the note.
#include "CoreStart.h"
#include "DemoBook.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {

// Limits the two long waits: for the first child's "saved" line and for the whole run of the
// second child.
constexpr int kChildWaitMs = 120000;

// The fields stand in the order of the columns in the SELECT of rows(), which fills them by
// position; reorder both together.
struct Row
{
    QString user;
    QString book;
    QString data;
    QString dirty;
};

} // namespace

class ReaderKilledTest : public QObject
{
    Q_OBJECT

    static QStringList integrity(const QString &path)
    {
        QStringList result;
        sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
        sqlite::Statement check(db, QStringLiteral("PRAGMA integrity_check"));
        // SQLite answers with the single row "ok" for a whole database, otherwise with a row for
        // each problem found, so callers compare the entire list.
        while (check.next())
            result << check.text(0);
        return result;
    }

    static QList<Row> rows(const QString &path)
    {
        QList<Row> found;
        sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
        // There is no WHERE clause, so a duplicate or stray row shows up in the count the test
        // checks.
        sqlite::Statement read(db, QStringLiteral("SELECT Login_ID, ProductID, Product_Data, isDirty FROM ProductInformation"));
        while (read.next())
            found.append({read.text(0), read.text(1), read.text(2), read.text(3)});
        return found;
    }

private slots:
    void initTestCase()
    {
        // The same folders the child finds under the shared HOME.
        startCore();
        TavrixManager *store = TavrixManager::singletonInstance();
        const ZipArchive::Result unpacked =
            ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla", store->dataDownloadPath() + QStringLiteral("/orilla"));
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.message));
        // The folder name is the book id that the stored row must carry as its ProductID.
        QVERIFY(copyFolder(kDemoBook, store->productDownloadPath() + QStringLiteral("/101")));
    }

    void theNoteIsThereAfterTheKill()
    {
        // The quotes, comma, dash and accented letters must survive the command line, the JSON in
        // Product_Data and the UTF-8 conversion unchanged.
        const QString note = QStringLiteral("Low tide: twice a day, \"mostly\" – écrit à la main");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::testProgram("TAVRIX_READER_CHILD"), {QStringLiteral("note"), note});
        QVERIFY(child.waitForStarted());
        // Waiting also ends when the child exits early; readLine() then lacks the expected line
        // and the next comparison fails at once instead of after two minutes.
        QVERIFY2(QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }, kChildWaitMs),
                 "the child never saved the note");
        QCOMPARE(child.readLine(), QByteArray("saved\n"));
        // SIGKILL: nothing of the program runs after it.
        child.kill();
        // The process must be gone before the database is opened here, so that none of its file
        // locks remain.
        QVERIFY(child.waitForFinished());
        // A child that had ended by itself would report NormalExit, and the kill would have tested
        // nothing.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QString database = DatabaseReaderConnect::connectToDatabase();
        QCOMPARE(integrity(database), QStringList{"ok"});
        const QList<Row> stored = rows(database);
        // Checked before first(), which must not be called on an empty list.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().user, QStringLiteral("ann"));
        QCOMPARE(stored.first().book, QStringLiteral("101"));
        QCOMPARE(stored.first().dirty, QStringLiteral("false"));
        // Unreadable JSON becomes an empty map, so the comparisons below fail on empty strings.
        const QVariantMap item = QJsonDocument::fromJson(stored.first().data.toUtf8()).toVariant().toMap();
        QCOMPARE(item.value("note").toString(), note);
        QCOMPARE(item.value("text").toString(), QStringLiteral("Twice a d"));

        // Started again, the book shows the note on its page and in the list.
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        again.start(testsupport::testProgram("TAVRIX_READER_CHILD"), {QStringLiteral("show")});
        QVERIFY(again.waitForFinished(kChildWaitMs));
        QCOMPARE(again.exitCode(), 0);
        const QVariantMap shown = QJsonDocument::fromJson(again.readAllStandardOutput()).toVariant().toMap();
        QCOMPARE(shown.value("annotations").toInt(), 1);
        QCOMPARE(shown.value("markers").toStringList(), QStringList{note});
        const QStringList notes = shown.value("notes").toStringList();
        QCOMPARE(notes.size(), 1);
        // The list entry may hold more than the note, so it is searched, while the marker must
        // equal the note exactly.
        QVERIFY2(notes.first().contains(note), qPrintable(notes.first()));
        // Reopening the book after the kill must leave the database whole too.
        QCOMPARE(integrity(database), QStringList{"ok"});
    }
};

TAVRIX_TEST(ReaderKilledTest)
#include "ReaderKilledTest.moc"
