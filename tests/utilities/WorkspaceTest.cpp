#include "TestMain.h"

#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace {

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

// A desktop entry whose program writes its name and arguments to a file.
void installRecorder(const QString &id, const QString &marker, const QString &mimeTypes, const QString &exec)
{
    const QString script = home() + QStringLiteral("/bin/") + id + QStringLiteral(".sh");
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.toUtf8() + "'\n", true);
    writeFile(home() + QStringLiteral("/.local/share/applications/") + id + QStringLiteral(".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=" + QString(exec).arg(script).toUtf8()
                  + "\nMimeType=" + mimeTypes.toUtf8() + "\n");
}

QStringList readMarker(const QString &marker)
{
    QFile f(marker);
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class WorkspaceTest : public QObject
{
    Q_OBJECT

private slots:
    void execLines_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("command");
        const QString file = QStringLiteral("/data/my book.pdf");
        QTest::newRow("file code") << QStringLiteral("evince %U") << QStringList{QStringLiteral("evince"), QStringLiteral("file:///data/my%20book.pdf")};
        QTest::newRow("path code") << QStringLiteral("gedit --new-window %F") << QStringList{QStringLiteral("gedit"), QStringLiteral("--new-window"), file};
        QTest::newRow("icon and name codes dropped") << QStringLiteral("viewer %i %c %k %f") << QStringList{QStringLiteral("viewer"), file};
        QTest::newRow("no code: file appended") << QStringLiteral("viewer --open") << QStringList{QStringLiteral("viewer"), QStringLiteral("--open"), file};
        QTest::newRow("quoted program") << QStringLiteral("\"/opt/My Viewer/bin/view\" %f") << QStringList{QStringLiteral("/opt/My Viewer/bin/view"), file};
        QTest::newRow("escaped quote in quotes") << QStringLiteral("sh \"-c\" \"echo \\\"x\\\"\" %f") << QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"x\""), file};
        QTest::newRow("percent sign") << QStringLiteral("tool --ratio=100%% %f") << QStringList{QStringLiteral("tool"), QStringLiteral("--ratio=100%"), file};
        QTest::newRow("code inside an argument") << QStringLiteral("tool --file=%f") << QStringList{QStringLiteral("tool"), QStringLiteral("--file=") + file};
        QTest::newRow("unclosed quote") << QStringLiteral("tool \"%f") << QStringList();
        QTest::newRow("empty") << QStringLiteral("") << QStringList();
    }
    void execLines()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, command);
        QCOMPARE(SystemWorkspace::commandForExec(exec, QStringLiteral("/data/my book.pdf")), command);
    }

    void namedApplications()
    {
        QCOMPARE(SystemWorkspace::mimeTypeForApplication(QStringLiteral("Preview")), QStringLiteral("application/pdf"));
        QCOMPARE(SystemWorkspace::mimeTypeForApplication(QStringLiteral("TextEdit")), QStringLiteral("text/plain"));
        QVERIFY(SystemWorkspace::mimeTypeForApplication(QStringLiteral("Other")).isEmpty());
    }

    // The real workspace starts the desktop's default viewer and editor
    // (resolved by xdg-mime from this test's own mimeapps.list).
    void opensInTheNamedApplication()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("xdg-mime (xdg-utils) is not installed");
        const QString viewerMarker = home() + QStringLiteral("/viewer.out");
        const QString editorMarker = home() + QStringLiteral("/editor.out");
        installRecorder(QStringLiteral("tavrix-test-viewer"), viewerMarker, QStringLiteral("application/pdf;"), QStringLiteral("%1 %f"));
        installRecorder(QStringLiteral("tavrix-test-editor"), editorMarker, QStringLiteral("text/plain;"), QStringLiteral("\"%1\" --new %U"));
        writeFile(home() + QStringLiteral("/.config/mimeapps.list"),
                  "[Default Applications]\napplication/pdf=tavrix-test-viewer.desktop\ntext/plain=tavrix-test-editor.desktop\n");
        QCOMPARE(SystemWorkspace::defaultDesktopEntryForMimeType(QStringLiteral("application/pdf")),
                 QStringLiteral("tavrix-test-viewer.desktop"));

        const QString pdf = home() + QStringLiteral("/docs/a book.pdf");
        writeFile(pdf, "%PDF-1.4\n%%EOF\n");
        SystemWorkspace workspace;
        QVERIFY(workspace.openFile(pdf, QStringLiteral("Preview")));
        QTRY_COMPARE(readMarker(viewerMarker).mid(1), QStringList{pdf});

        // An RTF file is a kind of text/plain: the editor takes it, as a URL.
        const QString rtf = home() + QStringLiteral("/docs/note.rtf");
        writeFile(rtf, "{\\rtf1 hello}");
        QVERIFY(workspace.openFile(rtf, QStringLiteral("TextEdit")));
        QTRY_COMPARE(readMarker(editorMarker).mid(1),
                     (QStringList{QStringLiteral("--new"), QUrl::fromLocalFile(rtf).toString(QUrl::FullyEncoded)}));
    }
};

TAVRIX_TEST(WorkspaceTest)
#include "WorkspaceTest.moc"
