// A kill at any moment of putting unpacked content in place leaves the old
// or the new content under the product's name, and the next start's
// recovery leaves exactly that and nothing beside it.
#include "FileTree.h"
#include "TestMain.h"
#include "TestZip.h"

#include "util/FolderSwap.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

Q_DECLARE_METATYPE(FolderSwap::Step)

namespace {

// Stands for the kill: nothing after the step runs.
struct Killed
{
};

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class InterruptedSwapTest : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString parent;
    QString oldZip;
    QString newZip;

    QString product() const { return parent + QStringLiteral("/42"); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        oldZip = tmp.filePath(QStringLiteral("old.zip"));
        newZip = tmp.filePath(QStringLiteral("new.zip"));
        QVERIFY(testzip::write(oldZip, {{QStringLiteral("42/index.html"), "old"}, {QStringLiteral("42/OPS/a.xhtml"), "old a"}}));
        QVERIFY(testzip::write(newZip, {{QStringLiteral("42/index.html"), "new"}, {QStringLiteral("42/OPS/b.xhtml"), "new b"}}));
    }

    void init()
    {
        const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + u'-' + QString::fromLatin1(QTest::currentDataTag());
        parent = tmp.filePath(QString(tag).replace(u' ', u'-'));
        QDir(parent).removeRecursively();
        QVERIFY(QDir().mkpath(parent));
    }

    void cleanup()
    {
        FolderSwap::setStepObserverForTesting({});
        FolderSwap::setExchangeAvailableForTesting(true);
    }

    // The kill falls right after each step of the swap, with and without
    // the file system's exchange of two names.
    void killAfterEachStep_data()
    {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<bool>("hadOld");
        QTest::addColumn<FolderSwap::Step>("step");
        QTest::addColumn<QString>("survivor"); // what the product holds afterwards
        QTest::newRow("exchanged") << true << true << FolderSwap::Step::Exchanged << "new";
        QTest::newRow("moved aside") << false << true << FolderSwap::Step::MovedAside << "old";
        QTest::newRow("moved in over old") << false << true << FolderSwap::Step::MovedIn << "new";
        QTest::newRow("first unpack moved in") << true << false << FolderSwap::Step::MovedIn << "new";
    }
    void killAfterEachStep()
    {
        QFETCH(bool, exchange);
        QFETCH(bool, hadOld);
        QFETCH(FolderSwap::Step, step);
        QFETCH(QString, survivor);
        if (hadOld)
            QVERIFY(ZipArchive::unpackFolderAtomically(oldZip, QStringLiteral("42"), product()).ok());
        const Tree before = treeOf(product());

        FolderSwap::setExchangeAvailableForTesting(exchange);
        bool killed = false;
        FolderSwap::setStepObserverForTesting([step](FolderSwap::Step reached) {
            if (reached == step)
                throw Killed{};
        });
        try {
            ZipArchive::unpackFolderAtomically(newZip, QStringLiteral("42"), product());
        } catch (const Killed &) {
            killed = true;
        }
        FolderSwap::setStepObserverForTesting({});
        QVERIFY(killed);
        // Something was left beside the product.
        QVERIFY(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() > 1 || !hadOld);

        const FolderSwap::Recovered recovered = ZipArchive::recoverLeftovers(parent);
        QCOMPARE(recovered.restored, survivor == QLatin1String("old") ? 1 : 0);
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"42"});
        if (survivor == QLatin1String("old"))
            QCOMPARE(treeOf(product()), before);
        else
            QCOMPARE(treeOf(product()), (Tree{{"OPS/", {}}, {"OPS/b.xhtml", "new b"}, {"index.html", "new"}}));
    }

    // Without a kill the swap leaves nothing beside the product either way.
    void swapLeavesNothingBeside_data()
    {
        QTest::addColumn<bool>("exchange");
        QTest::newRow("exchange") << true;
        QTest::newRow("two renames") << false;
    }
    void swapLeavesNothingBeside()
    {
        QFETCH(bool, exchange);
        FolderSwap::setExchangeAvailableForTesting(exchange);
        QList<FolderSwap::Step> steps;
        FolderSwap::setStepObserverForTesting([&steps](FolderSwap::Step step) { steps << step; });
        QVERIFY(ZipArchive::unpackFolderAtomically(oldZip, QStringLiteral("42"), product()).ok());
        QVERIFY(ZipArchive::unpackFolderAtomically(newZip, QStringLiteral("42"), product()).ok());
        QCOMPARE(steps, exchange ? (QList<FolderSwap::Step>{FolderSwap::Step::MovedIn, FolderSwap::Step::Exchanged})
                                 : (QList<FolderSwap::Step>{FolderSwap::Step::MovedIn, FolderSwap::Step::MovedAside,
                                                            FolderSwap::Step::MovedIn}));
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"42"});
        QCOMPARE(readFile(product() + "/index.html"), QByteArray("new"));
    }

    // Planted leftovers: staging goes, old content goes or comes back, and
    // every other name stays as it is.
    void recoveryTouchesOnlyItsOwnNames()
    {
        const QString outside = tmp.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + "/keep.txt", "keep"));
        const auto plant = [this](const QString &name, const QByteArray &data = "x") {
            QVERIFY(writeFile(parent + u'/' + name + "/file", data));
        };
        plant("7/file-of-7", "current 7");
        plant(".7.unpacking-0123456789ab");                    // a staging folder
        plant(".7.old-0123456789ab", "older 7");               // old content of a product that stands
        plant(".8.old-00000000000a", "only 8");                // old content of a missing product
        plant(".9.unpacking-aaaaaaaaaaaa", "staged 9");        // a staging folder of a missing product
        plant(".7.unpacking-short");                           // not the form
        plant("7.unpacking-0123456789ab");                     // not hidden
        plant(".7.unpacking-0123456789AB");                    // not the client's digits
        plant(".7.UserData-0123456789ab", "recordings");       // someone's recordings: not this recovery's
        QVERIFY(writeFile(parent + "/.7.unpacking-bbbbbbbbbbbb", "a file")); // a file under a staging name
        // A link under an old-content name of a missing product: removed,
        // never followed, never put in the product's place.
        QVERIFY(QFile::link(outside, parent + "/.10.old-cccccccccccc"));

        const FolderSwap::Recovered recovered = ZipArchive::recoverLeftovers(parent);
        QCOMPARE(recovered.restored, 1);
        QCOMPARE(recovered.removed, 5);
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{".7.UserData-0123456789ab", ".7.unpacking-0123456789AB", ".7.unpacking-short", "7",
                              "7.unpacking-0123456789ab", "8"}));
        QCOMPARE(readFile(parent + "/8/file"), QByteArray("only 8"));
        QCOMPARE(readFile(parent + "/7/file-of-7/file"), QByteArray("current 7"));
        QCOMPARE(treeOf(outside), (Tree{{"keep.txt", "keep"}}));
    }

    // What changed after the cutoff is the work of the running program.
    void recoveryLeavesWhatIsNewerThanItsCutoff()
    {
        QVERIFY(writeFile(parent + "/.1.unpacking-0123456789ab/file", "x"));
        const qint64 cutoff = FolderSwap::nowForChangeTimes();
        // File system times come from a coarse clock: step past it.
        QTRY_VERIFY(FolderSwap::nowForChangeTimes() > cutoff + 20000000);
        QVERIFY(writeFile(parent + "/.2.unpacking-0123456789ab/file", "x"));
        QVERIFY(writeFile(parent + "/.3.old-0123456789ab/file", "x"));
        ZipArchive::recoverLeftovers(parent, cutoff);
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{".2.unpacking-0123456789ab", ".3.old-0123456789ab"}));
    }

    // Whatever the umask, unpacked folders are their owner's alone and
    // unpacked files readable documents.
    void modesIgnoreTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("000") << 0000;
        QTest::newRow("077") << 0077;
    }
    void modesIgnoreTheUmask()
    {
        QFETCH(int, mask);
        const mode_t saved = ::umask(mode_t(mask));
        const ZipArchive::Result result = ZipArchive::unpackFolderAtomically(newZip, QStringLiteral("42"), product() + "/deeper/42");
        ::umask(saved);
        QVERIFY(result.ok());
        QCOMPARE(modeOf(product()), mode_t(0700));
        QCOMPARE(modeOf(product() + "/deeper/42"), mode_t(0700));
        QCOMPARE(modeOf(product() + "/deeper/42/OPS"), mode_t(0700));
        QCOMPARE(modeOf(product() + "/deeper/42/index.html"), mode_t(0644));
        QCOMPARE(modeOf(product() + "/deeper/42/OPS/b.xhtml"), mode_t(0644));
    }
};

TAVRIX_TEST(InterruptedSwapTest)
#include "InterruptedSwapTest.moc"
