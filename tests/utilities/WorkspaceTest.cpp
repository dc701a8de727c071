// What may reach the desktop (documents by their data, ZIP archives where
// asked for, web addresses), and the desktop's own opener run for real: its
// exit status is the answer and what it prints reaches the log masked.
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "TestZip.h"

#include "platform/Workspace.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <optional>

namespace {

// Replaces the file if it exists. The execute bit is added for the owner only, on top of the
// permissions the new file received.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QString home()
{
    return testsupport::isolatedHome();
}

// Encodes a real image so that the bytes carry a genuine PNG signature, which the checks by
// content need.
QByteArray pngData()
{
    QImage image(4, 4, QImage::Format_RGB32);
    // A new QImage has uninitialized pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The start of this test's own program: an ELF executable.
QByteArray elfData()
{
    QFile self(QCoreApplication::applicationFilePath());
    // The first 64 KiB hold the ELF header that identifies the file. An unreadable program gives
    // empty data, which fileKinds() reports as a failure.
    return self.open(QIODevice::ReadOnly) ? self.read(64 * 1024) : QByteArray();
}

// Writes a one-entry archive to disk and returns its bytes, or nothing on failure. The entry name
// becomes part of the path: "word/document.xml" ends up as zips/word/document.xml.zip, so the
// folder in between has to be made too.
QByteArray zipData(const QString &entryName)
{
    const QString path = home() + QStringLiteral("/zips/") + entryName + QStringLiteral(".zip");
    QDir().mkpath(QFileInfo(path).path());
    if (!testzip::write(path, {{entryName, "some content of the archive"}}))
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Enough for recognition by its "%PDF-" start; it has no pages to show.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";

// What the workspace answered, once the main thread ran its completion.
struct Answer
{
    // Stays empty until the completion has run, which lets a waiting test tell "no answer yet"
    // from "no". Until then kind holds only its default and means nothing.
    std::optional<bool> opened;
    Workspace::Outcome::Kind kind = Workspace::Outcome::Opened;
    Workspace::Completion callback()
    {
        // The callback keeps a pointer to this Answer, so the object must stay in place until it
        // has been answered. The tests wait for opened before they read the rest.
        return [this](Workspace::Outcome outcome) {
            kind = outcome.kind;
            opened = bool(outcome);
        };
    }
};

} // namespace

// The tests talk to Workspace::current(), which is shared by the whole process. Those that run a
// real opener install a SystemWorkspace there and set it back to null before that local object is
// gone.
class WorkspaceTest : public QObject
{
    Q_OBJECT

private slots:
    // Decided by the data: a name cannot make a program a document, and a
    // name that claims a program refuses a harmless file too.
    void fileKinds_data()
    {
        // No row is both a document and an archive, and a file that is neither must be refused by
        // both checks.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("document");
        QTest::addColumn<bool>("zip");

        QTest::newRow("pdf") << "book.pdf" << kPdf << true << false;
        QTest::newRow("png") << "picture.png" << pngData() << true << false;
        QTest::newRow("png without a name's type") << "picture" << pngData() << true << false;
        QTest::newRow("plain text") << "notes.txt" << QByteArray("Chapter one.\n") << true << false;
        QTest::newRow("html") << "page.html" << QByteArray("<!DOCTYPE html><html><body>Hi</body></html>") << true << false;
        // By its bytes this is a ZIP, but the name and the entry make it an office document, so it
        // counts as a document and not as an archive.
        QTest::newRow("office document in its ZIP") << "report.docx" << zipData("word/document.xml") << true << false;
        QTest::newRow("real zip") << "unit.zip" << zipData("a.txt") << false << true;
        QTest::newRow("shell script") << "run.sh" << QByteArray("#!/bin/sh\nid\n") << false << false;
        QTest::newRow("shell script named as a pdf") << "book.pdf" << QByteArray("#!/bin/sh\nid\n") << false << false;
        QTest::newRow("desktop entry") << "viewer.desktop" << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c id\n") << false << false;
        QTest::newRow("desktop entry named as text") << "notes.txt" << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c id\n") << false << false;
        QTest::newRow("ELF program") << "tool" << elfData() << false << false;
        QTest::newRow("ELF program named as a picture") << "picture.png" << elfData() << false << false;
        QTest::newRow("plain text named as a script") << "notes.sh" << QByteArray("just words\n") << false << false;
        // Only the letters "PK" agree with a ZIP file. The signature of an entry goes on with the
        // bytes 3 and 4, which are absent here.
        QTest::newRow("fake zip") << "unit.zip" << QByteArray("PK this is not an archive") << false << false;
        QTest::newRow("zip named as a java archive") << "game.jar" << zipData("Main.class") << false << false;
        // The archive is genuine but its name claims another type, so neither check accepts it.
        QTest::newRow("zip under a pdf's name") << "book.pdf" << zipData("b.txt") << false << false;
    }
    void fileKinds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(bool, document);
        QFETCH(bool, zip);
        // Empty data means that a helper above failed. Going on would judge an empty file instead
        // of the intended one.
        QVERIFY(!data.isEmpty());
        // Names such as "book.pdf" occur in several rows, so each row gets a folder named after
        // its tag, with blanks turned into underscores.
        const QString path = home() + QStringLiteral("/kinds/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')
                             + u'/' + name;
        writeFile(path, data);
        QCOMPARE(Workspace::isDocument(path), document);
        QCOMPARE(Workspace::isZipArchive(path), zip);
    }

    // Every caller passes the same gate: a refused item never reaches the
    // desktop and answers no.
    void refusedItemsNeverReachTheDesktop()
    {
        FakeWorkspace workspace;
        const QString script = home() + QStringLiteral("/gate/run.pdf");
        const QString pdf = home() + QStringLiteral("/gate/book.pdf");
        const QString fakeZip = home() + QStringLiteral("/gate/unit.zip");
        writeFile(script, "#!/bin/sh\nid\n", true);
        writeFile(pdf, kPdf);
        writeFile(fakeZip, "not an archive");

        Answer a, b, c, d, e, g;
        Workspace::current().openFile(script, QStringLiteral("Preview"), a.callback());
        // The same script as a file URL: taking the other entry point must not change the answer.
        Workspace::current().openURL(QUrl::fromLocalFile(script), b.callback());
        Workspace::current().openArchive(fakeZip, c.callback());
        Workspace::current().openURL(QUrl(QStringLiteral("ftp://example.invalid/x")), d.callback());
        Workspace::current().openFile(home() + QStringLiteral("/gate/missing.pdf"), QString(), e.callback());
        // A genuine document is still refused when it is offered as an archive.
        Workspace::current().openArchive(pdf, g.callback());
        // Completions arrive through the event loop, so all six answers are awaited before any
        // optional is dereferenced.
        QTRY_VERIFY(a.opened && b.opened && c.opened && d.opened && e.opened && g.opened);
        QVERIFY(!*a.opened && !*b.opened && !*c.opened && !*d.opened && !*e.opened && !*g.opened);
        // Refused here, not for want of a program.
        for (const Answer *answer : {&a, &b, &c, &d, &e, &g})
            QCOMPARE(answer->kind, Workspace::Outcome::Refused);
        QVERIFY(workspace.calls().isEmpty());

        // The counterpart to the refusals: the same fake lets a proper document through, so it is
        // the item that decided above.
        Answer ok;
        Workspace::current().openFile(pdf, QStringLiteral("Preview"), ok.callback());
        QTRY_VERIFY(ok.opened.has_value());
        QVERIFY(*ok.opened);
        QCOMPARE(workspace.calls().size(), 1);
        QCOMPARE(workspace.calls()[0].path, pdf);
    }

    // A mail link of one plain address goes to the desktop's mail program,
    // and a desktop without one says so; anything more in it is refused.
    void mailAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("plain") << "mailto:privacy@example.org" << true;
        QTest::newRow("upper-case scheme") << "MAILTO:privacy@example.org" << true;
        // Anything after the address could set further fields of the mail, here a local file as
        // attachment, so a query is refused as a whole.
        QTest::newRow("attachment asked for") << "mailto:privacy@example.org?attach=/etc/passwd" << false;
        QTest::newRow("two addresses") << "mailto:a@example.org,b@example.org" << false;
        QTest::newRow("no address") << "mailto:" << false;
        QTest::newRow("no domain") << "mailto:privacy@" << false;
        // A name that starts with a dash could be taken for a command-line option by the program
        // that receives it. The next row shows that a dash further inside is accepted.
        QTest::newRow("an option for a name") << "mailto:-oProxyCommand=x@example.org" << false;
        QTest::newRow("a dash inside the name") << "mailto:data-protection@example.org" << true;
    }

    void mailAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, handedOver);
        FakeWorkspace workspace;
        // Each address is tried with a desktop that accepts it and one that does not. A refused
        // address gives the same result both times, since the desktop is never asked.
        for (const bool desktopHasOne : {true, false}) {
            workspace.clear();
            workspace.setAnswer(desktopHasOne);
            Answer answer;
            Workspace::current().openURL(QUrl(address), answer.callback());
            QTRY_VERIFY(answer.opened.has_value());
            // A plain address counts as one call even when the desktop says no: it was handed
            // over, and only then did the lack of a mail program show.
            QCOMPARE(workspace.calls().size(), handedOver ? 1 : 0);
            if (!handedOver)
                QCOMPARE(answer.kind, Workspace::Outcome::Refused);
            else
                QCOMPARE(answer.kind, desktopHasOne ? Workspace::Outcome::Opened : Workspace::Outcome::NoMailProgram);
        }
    }

    // The opener gets the item as one argument and its exit status is the
    // answer; what it prints reaches the log with secrets masked.
    void openerExitStatusAndOutput()
    {
        const QString marker = home() + QStringLiteral("/opener/args.txt");
        const QString opener = home() + QStringLiteral("/opener/open.sh");
        // The script writes each argument on a line of its own, so a split file name would show up
        // as extra lines. It prints a token on both output streams and ends with the status taken
        // from OPENER_STATUS, or 0 if that is unset.
        writeFile(opener,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8()
                      + "'\necho \"cannot open $1 token=s3cr3t-T0KEN\" >&2\necho 'to stdout token=s3cr3t-T0KEN'\nexit \"${OPENER_STATUS:-0}\"\n",
                  true);
        SystemWorkspace::setOpenerCommand({opener});
        // The blanks would split the name, and the command substitution would run, if it ever
        // passed unquoted through a shell.
        const QString pdf = home() + QStringLiteral("/opener/a book $(touch pwned).pdf");
        writeFile(pdf, kPdf);
        SystemWorkspace system;
        Workspace::setCurrent(&system);

        for (const bool succeed : {true, false}) {
            qputenv("OPENER_STATUS", succeed ? "0" : "3");
            // Otherwise the second pass could read the arguments recorded by the first.
            QFile::remove(marker);
            LogCapture log;
            Answer answer;
            Workspace::current().openFile(pdf, QStringLiteral("Preview"), answer.callback());
            QTRY_VERIFY_WITH_TIMEOUT(answer.opened.has_value(), 20000);
            QCOMPARE(*answer.opened, succeed);
            QCOMPARE(answer.kind, succeed ? Workspace::Outcome::Opened : Workspace::Outcome::NoApplication);
            QFile args(marker);
            QVERIFY(args.open(QIODevice::ReadOnly));
            // The opener receives the file as an encoded URL in one argument, with "%20" for each
            // blank, followed by the line break from printf.
            QCOMPARE(QString::fromUtf8(args.readAll()), QUrl::fromLocalFile(pdf).toString(QUrl::FullyEncoded) + u'\n');
            QVERIFY(!log.all().contains(QStringLiteral("s3cr3t")));
            QVERIFY(log.all().contains(QStringLiteral("token=****")));
        }
        // OPENER_STATUS is still 3 from the last pass, so the opener fails. For a web address that
        // means NoBrowser, where a file gave NoApplication.
        const QUrl web(QStringLiteral("https://tenant.example.invalid/product/launchProduct.htm?token=s3cr3t-T0KEN&productid=5"));
        LogCapture log;
        Answer answer;
        Workspace::current().openURL(web, answer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(answer.opened.has_value(), 20000);
        QVERIFY(!*answer.opened);
        QCOMPARE(answer.kind, Workspace::Outcome::NoBrowser); // a web address the desktop did not take
        QVERIFY(!log.all().contains(QStringLiteral("s3cr3t")));

        // An opener that cannot be started must still produce an answer, or callers would wait
        // forever.
        SystemWorkspace::setOpenerCommand({home() + QStringLiteral("/opener/no-such-opener")});
        Answer missing;
        Workspace::current().openFile(pdf, QString(), missing.callback());
        QTRY_VERIFY(missing.opened.has_value());
        QVERIFY(!*missing.opened);
        QCOMPARE(missing.kind, Workspace::Outcome::NoApplication);

        qunsetenv("OPENER_STATUS");
        Workspace::setCurrent(nullptr);
        SystemWorkspace::setOpenerCommand({});
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/opener/pwned")));
    }

    // The desktop's own opener (gio) on a desktop of this test's own: it
    // starts the application the desktop names with the file as one
    // argument, whatever the entry's command line does with it, and a type
    // with no application is a failure.
    void desktopOpener()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            TAVRIX_SKIP_MISSING("gio (libglib2.0-bin) is not installed");
        // Only this test's applications: the system's are out of sight, its
        // MIME database stays.
        const QString system = home() + QStringLiteral("/system-data");
        QDir().mkpath(system);
        QVERIFY(QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/mime")));
        const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
        const QByteArray configDirs = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(system));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home() + QStringLiteral("/system-config")));
        // Runs on every way out, including the early return of a failed QVERIFY, so later tests
        // see the former search paths.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_DIRS", dataDirs);
            qputenv("XDG_CONFIG_DIRS", configDirs);
        });
        // The user's own data and configuration folders, where the viewer's entry and the choice
        // of default application are written further down.
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);

        const QString pdf = home() + QStringLiteral("/docs/a book $(touch pwned).pdf");
        writeFile(pdf, kPdf);
        SystemWorkspace workspace;
        Workspace::setCurrent(&workspace);
        // Declared after workspace and so run before its destructor: current() never points to a
        // destroyed object.
        const auto noFake = qScopeGuard([] { Workspace::setCurrent(nullptr); });

        // This has to come before the viewer is registered, while no application exists for a PDF.
        Answer none;
        Workspace::current().openFile(pdf, QStringLiteral("Preview"), none.callback());
        QTRY_VERIFY_WITH_TIMEOUT(none.opened.has_value(), 20000);
        QVERIFY(!*none.opened);
        QCOMPARE(none.kind, Workspace::Outcome::NoApplication);

        // A viewer whose command line hands the name to a shell, quoted.
        const QString marker = home() + QStringLiteral("/viewer.out");
        const QString recorder = home() + QStringLiteral("/bin/viewer.sh");
        writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + "'\n", true);
        // "%f" is replaced by the local path, which lands inside the command string that sh
        // parses, so the name is exposed to a shell here.
        writeFile(dataHome + QStringLiteral("/applications/tavrix-test-viewer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=sh -c \"" + recorder.toUtf8()
                      + " %f\"\nMimeType=application/pdf;\n");
        writeFile(configHome + QStringLiteral("/mimeapps.list"), "[Default Applications]\napplication/pdf=tavrix-test-viewer.desktop\n");

        Answer opened;
        Workspace::current().openFile(pdf, QStringLiteral("Preview"), opened.callback());
        QTRY_VERIFY_WITH_TIMEOUT(opened.opened.has_value(), 20000);
        QVERIFY(*opened.opened);
        // The opener may answer as soon as the viewer has been started, so the record the viewer
        // writes needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        QFile args(marker);
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The viewer gets the plain path and not a URL. trimmed() takes off the line break that
        // printf added.
        QCOMPARE(QString::fromUtf8(args.readAll()).trimmed(), pdf);
        // If a shell had expanded the name, touch would have run in that shell's working
        // directory, so the document's folder and the current directory are both checked.
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/docs/pwned")));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
    }
};

TAVRIX_TEST(WorkspaceTest)
#include "WorkspaceTest.moc"
