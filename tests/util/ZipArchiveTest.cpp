/*
 * Drives the ZipArchive functions against packages that testzip::write builds on disk, then reads
 * the result back as a Tree and compares it with what should be there. The corpus test is table
 * driven: corpus_data lists entries, damage, expected error and expected files, and corpus writes,
 * damages and unpacks one package per row. The other tests cover progress, cancelling, staging,
 * links, disk space and file modes. They share one temporary folder or make their own, so names
 * inside the shared one must stay distinct between tests. The write budget and the reserved
 * download space are process-wide settings and have to be put back after use.
 */
#include "FakeDeviceFacts.h"
#include "FileTree.h"
#include "TestMain.h"
#include "TestZip.h"

#include "util/Device.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Random bytes hardly compress, so a package made from them stays about as large as its content.
// That keeps a fixed byte offset inside the data of a big entry. The values differ from run to
// run, so tests may compare against the returned array but not against constants.
QByteArray noise(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// Words in a changing order: compresses about as well as prose does.
QByteArray prose(int size)
{
    // The generator starts from a fixed seed, so a given size yields the same text in each run.
    // Unsigned overflow in the multiplication wraps and is intended. The word is picked from the
    // upper 16 bits because the low bits of such a generator repeat after short cycles.
    static const char *const words[] = {"tide ", "moon ", "chapter ", "the ", "reads ", "quietly ", "harbour ", "of ", "and "};
    QByteArray data;
    quint32 x = 12345;
    while (data.size() < size) {
        x = x * 1103515245 + 12345;
        data += words[(x >> 16) % 9];
    }
    data.truncate(size);
    return data;
}

// Tree keys that end in a slash stand for folders. Dropping them lets a test compare file contents
// without listing the folders in between. The tree is taken by value, so the caller's copy keeps
// its folders.
Tree filesOnly(Tree tree)
{
    tree.removeIf([](const auto &it) { return it.key().endsWith(u'/'); });
    return tree;
}

// What the corpus rows change in a package once it is written.
struct Damage
{
    QList<qint64> flips;  // bytes to invert; a negative offset counts from the end
    qint64 cutBy = 0;     // bytes cut off the end
};

} // namespace

// Test table columns and QFETCH pass values through Qt's meta-type system, which must know these
// types. The macro has to stand at global scope, hence after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(ZipArchive::Error)

class ZipArchiveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void unpacksFilesAndFolders()
    {
        // The package mixes a folder entry, an empty file, two small texts and one large
        // incompressible file, so that counts, byte totals and progress can be checked together.
        const QString zip = tmp.filePath(QStringLiteral("book.zip"));
        const QByteArray big = noise(700000);
        QVERIFY(testzip::write(zip, {{QStringLiteral("OPS/"), {}},
                                     {QStringLiteral("OPS/content.opf"), "<package/>"},
                                     {QStringLiteral("OPS/images/cover.png"), big, false, false},
                                     {QStringLiteral("mimetype"), "application/epub+zip"},
                                     {QStringLiteral("empty.txt"), {}}}));
        const QString dest = tmp.filePath(QStringLiteral("book"));
        // Starting at -1 lets a first report of 0 count as progress. It also makes the later total
        // check fail if the callback never ran, since lastTotal would still be -1.
        qint64 lastDone = -1;
        qint64 lastTotal = -1;
        bool monotonic = true;
        const auto r = ZipArchive::extractAll(zip, dest, [&](qint64 done, qint64 total) {
            // Repeated values are allowed, only a step backwards clears the flag. The flag is
            // checked after the call because a QVERIFY inside the lambda could not leave the test
            // function.
            monotonic = monotonic && done >= lastDone;
            lastDone = done;
            lastTotal = total;
            return true;
        });
        QVERIFY2(r.ok(), qPrintable(r.message));
        // Five entries give four files, because the folder entry OPS/ is not counted. The empty
        // file is.
        QCOMPARE(r.filesWritten, 4);
        // The byte count is of unpacked content: 700,000 for the image, 10 for "<package/>" and 20
        // for the mimetype text, 700,030 together.
        QCOMPARE(r.bytesWritten, qint64(big.size() + 10 + 20));
        QCOMPARE(readFile(dest + QStringLiteral("/OPS/content.opf")), QByteArray("<package/>"));
        QCOMPARE(readFile(dest + QStringLiteral("/OPS/images/cover.png")), big);
        QVERIFY(QFile::exists(dest + QStringLiteral("/empty.txt")));
        QVERIFY(monotonic);
        QCOMPARE(lastDone, lastTotal);
        QCOMPARE(lastTotal, qint64(big.size() + 10 + 20));
        // Names come back in package order, and the folder entry keeps its trailing slash.
        QCOMPARE(ZipArchive::entryNames(zip),
                 QStringList({"OPS/", "OPS/content.opf", "OPS/images/cover.png", "mimetype", "empty.txt"}));
    }

    void entryNameSafety_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a/b.txt" << true;
        // Two dots matter only as a whole path component; inside a longer name they are ordinary
        // characters.
        QTest::newRow("dots inside name") << "a/..b/c..txt" << true;
        QTest::newRow("parent") << "../x" << false;
        // The first ".." cancels "a" and the second climbs out, so looking at the start of the
        // name alone would not be enough.
        QTest::newRow("nested parent") << "a/../../x" << false;
        // This path would resolve to the target folder itself and not outside it, yet it is
        // refused: a ".." component is not weighed against what precedes it.
        QTest::newRow("trailing parent") << "a/.." << false;
        // Backslashes count as separators here, although a POSIX file system would take the whole
        // text as one file name.
        QTest::newRow("backslash parent") << "a\\..\\..\\x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("absolute backslash") << "\\x" << false;
        // A drive prefix is refused even without a slash after it.
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void entryNameSafety()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(ZipArchive::isSafeEntryName(name), safe);
    }

    // A generated corpus: each package either unpacks to exactly its tree or
    // fails with its kind, leaving the installed content as it was, nothing
    // outside the target and no temporary folder.
    void corpus_data()
    {
        using E = testzip::Entry;
        using Entries = QList<testzip::Entry>;
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("folder"); // the package folder, or "" for the whole package
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<ZipArchive::Error>("error");
        QTest::addColumn<Tree>("files"); // what the target holds on success

        // Both bodies are 200,000 bytes long. The prose deflates well and the noise does not, so
        // the rows reach both compressed and stored deflate blocks.
        const QByteArray text = prose(200000);
        const QByteArray random = noise(200000);
        const auto ok = ZipArchive::Error::None;
        const auto damaged = ZipArchive::Error::Damaged;
        const auto unsafe = ZipArchive::Error::UnsafeEntry;

        // Damaged data never passes for whole.
        QTest::newRow("deflate stream cut short")
            << Entries{{"a.txt", "first"}, E{.name = "b.txt", .data = text, .cutStream = true}} << "" << Damage{} << damaged << Tree{};
        // A local header takes 30 bytes and the name n.bin five more, so data starts at offset 35.
        // The flip lands 100,000 bytes into it. Stored blocks carry the bytes unchanged, so
        // inflating still succeeds and the checksum has to reveal the change.
        QTest::newRow("byte flipped in stored blocks") << Entries{{"n.bin", random}} << "" << Damage{{35 + 100000}} << damaged << Tree{};
        QTest::newRow("byte flipped in compressed text") << Entries{{"t.txt", text}} << "" << Damage{{35 + 20000}} << damaged << Tree{};
        // The stream inflates to 1,048,576 bytes while its header promises 1,000, so unpacking has
        // to judge the real output and not trust the declared size.
        QTest::newRow("more data than declared")
            << Entries{E{.name = "z.bin", .data = QByteArray(1 << 20, '\0'), .declaredSize = 1000}} << "" << Damage{} << damaged << Tree{};
        // The tail holds two central directory records of 46 + 5 bytes and a 22-byte end record,
        // 124 bytes in all. Cutting 100 removes the end record and leaves 24 bytes of the
        // directory. The file still counts as a damaged package, unlike the HTML page in
        // notAZipAndCancel, which cannot be opened.
        QTest::newRow("truncated package") << Entries{{"a.txt", text}, {"b.txt", "b"}} << "" << Damage{{}, 100} << damaged << Tree{};
        // Counting back from the end: 22 bytes of end record, 46 of fixed directory record and 5
        // of name. The flip hits the first byte of the directory record, which belongs to its
        // signature.
        QTest::newRow("broken central directory") << Entries{{"a.txt", "a"}} << "" << Damage{{-(22 + 46 + 5)}} << damaged << Tree{};
        // The name a.txt fills the five bytes before the end record, so 25 bytes from the end is
        // its first "t". The directory then disagrees with the name in the local header.
        QTest::newRow("name damaged in the central directory") << Entries{{"a.txt", "a"}} << "" << Damage{{-(22 + 3)}} << damaged << Tree{};
        // The format stores a name's length in 16 bits, so 70,000 cannot be expressed and the
        // record no longer describes its own name.
        QTest::newRow("name past 65,535 bytes")
            << Entries{E{.name = {}, .data = "x", .rawName = QByteArray(70000, 'a')}} << "" << Damage{} << damaged << Tree{};

        // Zip64 fields, as large and streamed packages carry them.
        QTest::newRow("zip64 placeholders")
            << Entries{E{.name = "a.txt", .data = text, .zip64 = true}, E{.name = "b/c.bin", .data = random, .deflate = false, .zip64 = true}}
            << "" << Damage{} << ok << Tree{{"a.txt", text}, {"b/c.bin", random}};
        // With a descriptor the sizes and checksum follow the data, as a writer must do when it
        // cannot seek back. The second entry uses one without zip64, so both widths occur in one
        // package.
        QTest::newRow("zip64 streamed")
            << Entries{E{.name = "a.txt", .data = text, .zip64 = true, .descriptor = true}, E{.name = "d.txt", .data = "d", .descriptor = true}}
            << "" << Damage{} << ok << Tree{{"a.txt", text}, {"d.txt", "d"}};

        // Bombs: shared data, and more content than the package can hold.
        QTest::newRow("two entries, one data block")
            << Entries{{"a.txt", text}, E{.name = "b.txt", .sameDataAs = 0}} << "" << Damage{} << unsafe << Tree{};
        // Entry 0 holds the data and entries 1 to 15 point at it through sameDataAs, so one block
        // would unpack to 16 × 200,000 = 3,200,000 bytes. The names are distinct, which leaves the
        // sharing as the reason for refusal.
        Entries shared{{"0.txt", text}};
        for (int i = 1; i < 16; ++i)
            shared << E{.name = QString::number(i) + ".txt", .sameDataAs = 0};
        QTest::newRow("sixteen entries, one data block") << shared << "" << Damage{} << unsafe << Tree{};
        // 3,000,000,000 still fits an unsigned 32-bit size field but not a signed one. The entry
        // really holds one byte, so TooLarge shows that the declared size is judged ahead of the
        // data's mismatch.
        QTest::newRow("declared size past the limit")
            << Entries{E{.name = "big.bin", .data = "x", .declaredSize = 3'000'000'000}} << "" << Damage{} << ZipArchive::Error::TooLarge << Tree{};
        // 50,000,000,000 exceeds 32 bits and can only be told through the zip64 field, so this row
        // fails if that field is ignored.
        QTest::newRow("zip64 size past the limit")
            << Entries{E{.name = "big.bin", .data = "x", .zip64 = true, .declaredSize = 50'000'000'000}} << "" << Damage{}
            << ZipArchive::Error::TooLarge << Tree{};

        // Names: legacy and UTF-8, too long, and two for one path.
        QTest::newRow("CP437 and UTF-8 names")
            << Entries{E{.name = {}, .data = "1", .rawName = "caf\x82.txt"}, E{.name = {}, .data = "2", .rawName = "Stra\xe1" "e/\x9c.txt"},
                       {QStringLiteral(u"naïve/日本.txt"), "3"}}
            << "" << Damage{} << ok
            << Tree{{QStringLiteral(u"café.txt"), "1"}, {QStringLiteral(u"Straße/£.txt"), "2"}, {QStringLiteral(u"naïve/日本.txt"), "3"}};
        // A single component of 300 characters, more than the 255 bytes common file systems allow
        // for one name.
        QTest::newRow("name too long") << Entries{{QString(300, u'n'), "x"}} << "" << Damage{} << unsafe << Tree{};
        // Components are five characters long, so none is at fault alone; the whole path of 700 ×
        // 6 + 1 = 4,201 characters is.
        QTest::newRow("path too long") << Entries{{QStringLiteral("abcde/").repeated(700) + "x", "x"}} << "" << Damage{} << unsafe << Tree{};
        // On a file system that ignores case the second file would overwrite the first. The
        // package is refused wherever it is unpacked, so the result does not depend on the disk.
        QTest::newRow("names differing in case") << Entries{{"Readme.txt", "1"}, {"README.txt", "2"}} << "" << Damage{} << unsafe << Tree{};
        // The first name is "e" followed by a combining accent, the second a single precomposed
        // letter. They look alike and become equal once normalised, so they count as one path.
        QTest::newRow("names differing in composition")
            << Entries{{QStringLiteral(u"e\u0301.txt"), "1"}, {QStringLiteral(u"\u00e9.txt"), "2"}} << "" << Damage{} << unsafe << Tree{};
        // Byte 0x82 is é in code page 437. The clash appears only after decoding, so names must be
        // compared in decoded form and not as raw bytes.
        QTest::newRow("a legacy and a UTF-8 name for one file")
            << Entries{E{.name = {}, .data = "1", .rawName = "\x82.txt"}, {QStringLiteral(u"é.txt"), "2"}} << "" << Damage{} << unsafe << Tree{};
        QTest::newRow("the same name twice") << Entries{{"a.txt", "1"}, {"a.txt", "2"}} << "" << Damage{} << unsafe << Tree{};
        // An empty component adds nothing to a path, so both names lead to the same file.
        QTest::newRow("a/b and a//b") << Entries{{"a/b", "1"}, {"a//b", "2"}} << "" << Damage{} << unsafe << Tree{};
        // The second entry needs "a" as a folder while the first makes it a file, and one path
        // cannot be both.
        QTest::newRow("file and folder clash") << Entries{{"a", "1"}, {"a/b", "2"}} << "" << Damage{} << unsafe << Tree{};
        // Repeated folders do no harm, since no content is lost. Folders d and D may differ in
        // case alone as long as the files under them do not meet: d/x and D/y stay apart even with
        // case ignored. The expected tree keeps both spellings, so the row needs a case-sensitive
        // file system.
        QTest::newRow("folder entries may repeat")
            << Entries{{"d/", {}}, {"d/", {}}, {"d/x", "x"}, {"D/y", "y"}} << "" << Damage{} << ok << Tree{{"d/x", "x"}, {"D/y", "y"}};

        // The mode marks a FIFO, but the entry carries ordinary data. It is unpacked as a plain
        // file, in contrast to the symlink row, whose type refuses the package.
        QTest::newRow("a pipe zipped from standard input")
            << Entries{E{.name = "-", .data = "piped", .mode = S_IFIFO | 0644}} << "" << Damage{} << ok << Tree{{"-", "piped"}};
        // One encrypted entry fails the package as a whole; the readable a.txt is not unpacked on
        // its own.
        QTest::newRow("encrypted entry")
            << Entries{{"a.txt", "a"}, E{.name = "s.txt", .data = "secret", .encrypted = true}} << "" << Damage{}
            << ZipArchive::Error::Encrypted << Tree{};
        // "./7/" and "7/" name the same folder, and its prefix is stripped from the result. The
        // entry other.txt lies outside it and is left out without causing an error.
        QTest::newRow("leading ./ of the package folder")
            << Entries{{"./7/", {}}, {"./7/OPS/a.txt", "a"}, {"7/mimetype", "m"}, {"./other.txt", "o"}} << "7" << Damage{} << ok
            << Tree{{"OPS/a.txt", "a"}, {"mimetype", "m"}};

        // Hostile names and types refuse the whole package.
        QTest::newRow("zip slip") << Entries{{"ok.txt", "fine"}, {"../../escaped.txt", "bad"}} << "" << Damage{} << unsafe << Tree{};
        // The path leads outside the test's own temporary folder, so corpus looks for this file by
        // its full name as well.
        QTest::newRow("absolute") << Entries{{"ok.txt", "fine"}, {"/tmp/tavrix-absolute.txt", "bad"}} << "" << Damage{} << unsafe << Tree{};
        QTest::newRow("backslash parent") << Entries{{"ok.txt", "fine"}, {"a\\..\\..\\escaped.txt", "bad"}} << "" << Damage{} << unsafe << Tree{};
        QTest::newRow("drive") << Entries{{"ok.txt", "fine"}, {"C:\\escaped.txt", "bad"}} << "" << Damage{} << unsafe << Tree{};
        QTest::newRow("UNC") << Entries{{"ok.txt", "fine"}, {"\\\\server\\share\\escaped.txt", "bad"}} << "" << Damage{} << unsafe << Tree{};
        // The explicit length of 10 keeps the NUL and what follows: 6 + 1 + 3 bytes. Without it
        // the array would end at "ok.txt" and the row would test a harmless name.
        QTest::newRow("NUL in a name")
            << Entries{{"ok.txt", "fine"}, E{.name = {}, .data = "bad", .rawName = QByteArray("ok.txt\0.sh", 10)}} << "" << Damage{} << unsafe << Tree{};
        QTest::newRow("symlink") << Entries{{"ok.txt", "fine"}, {"link", "/etc", true}} << "" << Damage{} << unsafe << Tree{};
        // Entries outside the requested folder would not be unpacked, yet their names are still
        // checked, so one bad name anywhere refuses the package.
        QTest::newRow("hostile entry outside the folder")
            << Entries{{"7/a.txt", "a"}, {"../escaped.txt", "x"}} << "7" << Damage{} << unsafe << Tree{};
    }
    void corpus()
    {
        QFETCH(QList<testzip::Entry>, entries);
        QFETCH(QString, folder);
        QFETCH(Damage, damage);
        QFETCH(ZipArchive::Error, error);
        QFETCH(Tree, files);

        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("pkg.zip"));
        QVERIFY(testzip::write(zip, entries));
        // The size is taken before any change, so negative offsets and the cut are reckoned from
        // the package as written. An offset of -25, for example, becomes size - 25.
        const qint64 size = QFileInfo(zip).size();
        for (qint64 at : damage.flips)
            QVERIFY(testzip::corrupt(zip, at < 0 ? size + at : at, 1));
        if (damage.cutBy > 0)
            QVERIFY(QFile::resize(zip, size - damage.cutBy));
        // The target sits two levels below root so that names climbing by one or two folders still
        // land inside root, where the tree check further down can see them.
        const QString dest = root.filePath(QStringLiteral("a/b/target"));
        // The old file shows both outcomes: a failure must leave it, a success must replace it.
        // Writing it also creates the target folder.
        QVERIFY(writeFile(dest + QStringLiteral("/old.txt"), "old"));

        const auto r = folder.isEmpty() ? ZipArchive::unpackAtomically(zip, dest) : ZipArchive::unpackFolderAtomically(zip, folder, dest);
        QVERIFY2(r.error == error, qPrintable(QStringLiteral("%1: %2").arg(ZipArchive::errorText(r.error), r.message)));
        // A success must hold exactly the row's files, with old.txt gone. After a failure old.txt
        // must be the sole file, so a partly unpacked package shows up too.
        const Tree expected = error == ZipArchive::Error::None ? files : Tree{{"old.txt", "old"}};
        QCOMPARE(filesOnly(treeOf(dest)), expected);
        // Nothing beside the target: no temporary folder, nothing that escaped.
        Tree around = treeOf(root.path());
        // The target's contents were compared above, so they are dropped here, but the entry for
        // the target folder itself stays and is expected in the list.
        around.removeIf([](const auto &it) { return it.key().startsWith(QLatin1String("a/b/target/")) && it.key() != QLatin1String("a/b/target/"); });
        QCOMPARE(around.keys(), QStringList({"a/", "a/b/", "a/b/target/", "pkg.zip"}));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/tavrix-absolute.txt")));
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
        // Offset 100,000 falls in the middle of big.bin, past the small index.html. That first
        // entry is intact and can be unpacked before the fault is met, so the check below would
        // catch new files going straight into the target.
        QVERIFY(testzip::corrupt(bad, 100000));
        const auto r = ZipArchive::unpackAtomically(bad, dest);
        QCOMPARE(r.error, ZipArchive::Error::Damaged);
        QCOMPARE(readFile(dest + QStringLiteral("/index.html")), QByteArray("version 1"));
        QCOMPARE(filesOnly(treeOf(dest)).size(), 1);
        // No staging folder is left beside the target.
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral(".player*")}, QDir::AllEntries | QDir::Hidden).size(), 0);
    }

    // Replacing means swapping whole folders, not merging: old.css is absent from the second
    // package and must disappear with the first version.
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
        // Staging names start with a dot. Without QDir::Hidden the listing would skip them and the
        // check could not fail.
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral(".theme*")}, QDir::AllEntries | QDir::Hidden).size(), 0);
    }

    void notAZipAndCancel()
    {
        const QString notZip = tmp.filePath(QStringLiteral("page.zip"));
        QVERIFY(writeFile(notZip, "<html>404</html>"));
        // A file that is no archive and a file that does not exist report the same error. The text
        // stands for an error page saved under a zip name.
        QCOMPARE(ZipArchive::unpackAtomically(notZip, tmp.filePath(QStringLiteral("x"))).error, ZipArchive::Error::CannotOpen);
        QCOMPARE(ZipArchive::extractAll(tmp.filePath(QStringLiteral("missing.zip")), tmp.filePath(QStringLiteral("y"))).error,
                 ZipArchive::Error::CannotOpen);
        // Listing has no error result, so an unreadable package shows as an empty list.
        QVERIFY(ZipArchive::entryNames(notZip).isEmpty());

        const QString zip = tmp.filePath(QStringLiteral("two.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}}));
        // Returning false from the progress callback cancels. Since the target did not exist
        // before, it must not exist afterwards either.
        const auto r = ZipArchive::unpackAtomically(zip, tmp.filePath(QStringLiteral("cancelled")), [](qint64, qint64) { return false; });
        QCOMPARE(r.error, ZipArchive::Error::Cancelled);
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("cancelled"))));
    }

    // The folder being unpacked into is locked while it fills: a sweep of
    // leftovers leaves it alone. Should something else remove it anyway,
    // the unpacking says so, and not that the package was at fault.
    void stagingIsLockedAndItsLossIsTold()
    {
        const QString zip = tmp.filePath(QStringLiteral("staged.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("a"), "1"}, {QStringLiteral("b/c"), "2"}}));
        const QString dest = tmp.filePath(QStringLiteral("staged"));
        QVERIFY(ZipArchive::unpackAtomically(zip, dest).ok());
        // The staging folder lies beside the target, named after it with a leading dot and a
        // varying ending, hence the wildcard and the hidden flag.
        const auto stagingNames = [this] {
            return QDir(tmp.path()).entryList({QStringLiteral(".staged.unpacking-*")}, QDir::AllEntries | QDir::Hidden);
        };
        int sweptDuring = -1;
        // The sweep runs from inside the callback because the staging folder exists, and is
        // locked, only while unpacking. It runs at the first report alone. The initial -1 tells
        // "never swept" from "swept and removed nothing".
        QVERIFY(ZipArchive::unpackAtomically(zip, dest, [&](qint64, qint64) {
                    if (sweptDuring < 0)
                        sweptDuring = ZipArchive::recoverLeftovers(tmp.path()).removed;
                    return true;
                }).ok());
        QCOMPARE(sweptDuring, 0);

        // This time the callback deletes the staging folder behind the unpacker's back. The target
        // still holds a and b from the first unpacking, and that content must survive.
        const auto r = ZipArchive::unpackAtomically(zip, dest, [&](qint64, qint64) {
            for (const QString &name : stagingNames())
                QDir(tmp.filePath(name)).removeRecursively();
            return true;
        });
        QCOMPARE(r.error, ZipArchive::Error::StagingLost);
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"a", "b"}));
        QVERIFY(stagingNames().isEmpty());
    }

    // Only the package's own folder becomes the target; nothing spills beside it.
    void folderOfAPackage()
    {
        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("987.zip"));
        // The names around the folder are near misses: 9870 merely begins with the same
        // characters, and __MACOSX has a 987 deeper down. Matching must therefore go by whole
        // leading components.
        QVERIFY(testzip::write(zip, {{QStringLiteral("987/"), {}},
                                     {QStringLiteral("987/OPS/book.opf"), "<package/>"},
                                     {QStringLiteral("987/mimetype"), "application/epub+zip"},
                                     {QStringLiteral("__MACOSX/987/._mimetype"), "junk"},
                                     {QStringLiteral("9870/other.txt"), "not ours"}}));
        const QString dest = root.filePath(QStringLiteral("content/987"));
        // The first unpacking goes into a folder inside the later target and, with stale.txt,
        // gives the second one old content to clear away. It also shows that missing parent
        // folders are created.
        QVERIFY(ZipArchive::unpackFolderAtomically(zip, QStringLiteral("987"), dest + QStringLiteral("/old")).ok());
        QVERIFY(writeFile(dest + QStringLiteral("/stale.txt"), "x"));
        const auto r = ZipArchive::unpackFolderAtomically(zip, QStringLiteral("987"), dest);
        QVERIFY2(r.ok(), qPrintable(r.message));
        QCOMPARE(r.filesWritten, qint64(2));
        QCOMPARE(filesOnly(treeOf(root.filePath(QStringLiteral("content")))),
                 Tree({{"987/OPS/book.opf", "<package/>"}, {"987/mimetype", "application/epub+zip"}}));

        // Without that folder the package is damaged; a bad folder name is refused.
        QCOMPARE(ZipArchive::unpackFolderAtomically(zip, QStringLiteral("988"), dest).error, ZipArchive::Error::Damaged);
        // The failed call for 988 must have left the content of 987 in place.
        QVERIFY(QFileInfo::exists(dest + QStringLiteral("/mimetype")));
        // The folder must be one plain component. Empty, climbing and nested names are refused as
        // unsafe, which differs from a well-formed name the package lacks.
        for (const char *name : {"", "..", "a/b", "../987"})
            QCOMPARE(ZipArchive::unpackFolderAtomically(zip, QString::fromLatin1(name), dest).error, ZipArchive::Error::UnsafeEntry);
    }

    // A link already standing in the target is replaced, not followed, and
    // a linked folder is never written through.
    void existingLinksAreNotFollowed()
    {
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/file.txt"), "keep"));
        const QString dest = root.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        // QFile::link creates its second argument as a link to the first, so the target now holds
        // a link to an outside file and, below, one to the outside folder.
        QVERIFY(QFile::link(outside + QStringLiteral("/file.txt"), dest + QStringLiteral("/file.txt")));
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/sub")));

        const QString zip = root.filePath(QStringLiteral("p.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("file.txt"), "new"}}));
        // extractAll writes into the existing folder and does not swap in a new one, so it is the
        // call that meets links already there.
        QVERIFY(ZipArchive::extractAll(zip, dest).ok());
        QCOMPARE(readFile(dest + QStringLiteral("/file.txt")), QByteArray("new"));

        const QString through = root.filePath(QStringLiteral("through.zip"));
        QVERIFY(testzip::write(through, {{QStringLiteral("sub/planted.txt"), "bad"}}));
        // The parent "sub" is a link, so the entry fails. A link at the final name is replaced,
        // while one along the way stops the unpacking.
        QCOMPARE(ZipArchive::extractAll(through, dest).error, ZipArchive::Error::WriteFailed);
        // Reading dest/file.txt gives "new" whether or not the link was followed. This comparison
        // settles it: the outside file still says "keep" and nothing was planted beside it.
        QCOMPARE(treeOf(outside), Tree({{"file.txt", "keep"}}));
    }

    // A disk that fills mid-file is told apart from other write faults, and
    // leaves the old content and no staging folder behind.
    void diskFillingMidWriteIsNoSpace()
    {
        QTemporaryDir root;
        const QString dest = root.filePath(QStringLiteral("dest"));
        QVERIFY(writeFile(dest + QStringLiteral("/old.txt"), "old"));
        const QString zip = root.filePath(QStringLiteral("p.zip"));
        QVERIFY(testzip::write(zip, {{QStringLiteral("a.txt"), QByteArray(3000, 'a')}, {QStringLiteral("b.bin"), QByteArray(10000, 'b')}}));

        // The budget is process-wide, and a failing QCOMPARE returns early. The guard is set up
        // first so that -1, meaning no limit, is restored on each way out.
        const auto lifted = qScopeGuard([] { ZipArchive::setWriteBudgetForTesting(-1); });
        // a.txt uses 3,000 of the 5,000 bytes, which leaves 2,000 for the 10,000 of b.bin. The
        // fault thus strikes in the second file, and the message must name it.
        ZipArchive::setWriteBudgetForTesting(5000);
        const auto full = ZipArchive::unpackAtomically(zip, dest);
        QCOMPARE(full.error, ZipArchive::Error::NoSpace);
        QVERIFY2(full.message.contains(QStringLiteral("b.bin")), qPrintable(full.message));
        QCOMPARE(treeOf(dest), Tree({{"old.txt", "old"}}));
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"dest", "p.zip"}));

        // The same package unpacks once the limit is lifted, so the earlier failure left nothing
        // that blocks a new attempt.
        ZipArchive::setWriteBudgetForTesting(-1);
        QVERIFY(ZipArchive::unpackAtomically(zip, dest).ok());
        QCOMPARE(readFile(dest + QStringLiteral("/b.bin")), QByteArray(10000, 'b'));
    }

    // No unpacked file keeps an execute, set-user or set-group bit, whatever
    // the package's entries say; folders stay reachable.
    void unpackedFilesAreNeverExecutable()
    {
        const QString zip = tmp.filePath(QStringLiteral("modes.zip"));
        // The modes cover plain execute bits, set-user and set-group (06755), write access for
        // everyone (0777) and a stricter file (0600).
        QVERIFY(testzip::write(zip, {testzip::Entry{.name = "run.sh", .data = "#!/bin/sh\n", .mode = 0755},
                                     testzip::Entry{.name = "setuid", .data = "x", .mode = 06755},
                                     testzip::Entry{.name = "bin/tool", .data = "\x7f" "ELF", .mode = 0777},
                                     testzip::Entry{.name = "plain.txt", .data = "x", .mode = 0600}}));
        const QString dest = tmp.filePath(QStringLiteral("modes"));
        QVERIFY(ZipArchive::unpackAtomically(zip, dest).ok());
        // Returns the permission bits with the set-id and sticky bits, or 0 if the file cannot be
        // examined. Zero matches no expected mode, so a missing file fails the check.
        const auto modeOf = [&](const char *name) {
            struct stat info;
            return ::stat(QFile::encodeName(dest + u'/' + QLatin1String(name)).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
        };
        // The mask can be read only by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // Package modes have no influence: even 0600 becomes 0644 less the mask. With a mask of
        // 022 that is 0644, with 077 it is 0600.
        for (const char *name : {"run.sh", "setuid", "bin/tool", "plain.txt"})
            QCOMPARE(modeOf(name), 0644 & ~mask);
        QVERIFY(modeOf("bin") & S_IXUSR);
    }

    // The free-space bound is what the file system holds less what the
    // queued downloads still need.
    void freeSpaceBoundsTheOutput()
    {
        FakeDeviceFacts facts;
        const QString zip = tmp.filePath(QStringLiteral("space.zip"));
        // The 30,000 equal bytes compress to very little, so a refusal can come only from the
        // unpacked size, not from the size of the package.
        QVERIFY(testzip::write(zip, {{QStringLiteral("a.bin"), QByteArray(30000, 'a')}}));
        const QString dest = tmp.filePath(QStringLiteral("space"));

        // With 100,000 bytes free and 80,000 reserved, 20,000 remain, too few for 30,000.
        // Reserving 60,000 below leaves 40,000, and the same package fits.
        facts.setFreeSpace(100000);
        Device::setMinimumSpaceRequiredForDownload([] { return qint64(80000); });
        const auto refused = ZipArchive::unpackAtomically(zip, dest);
        QCOMPARE(refused.error, ZipArchive::Error::NoSpace);
        QVERIFY(!QFileInfo::exists(dest));
        // The space must be asked for where the target lies, since another path may be on another
        // file system.
        QVERIFY(facts.lastFreeSpacePath().startsWith(tmp.path()));

        Device::setMinimumSpaceRequiredForDownload([] { return qint64(60000); });
        QVERIFY(ZipArchive::unpackAtomically(zip, dest).ok());
        // The reservation is process-wide, so it is cleared for whatever runs next.
        Device::setMinimumSpaceRequiredForDownload(nullptr);
    }
};

TAVRIX_TEST(ZipArchiveTest)
#include "ZipArchiveTest.moc"
