// The system's open panel starts where the user keeps such files: the
// pictures folder for pictures, else the home folder, never the program's
// working folder; a web page's file field lists what it accepts.
#include "TestMain.h"

#include "platform/FilePanel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// Opens the real SystemFilePanel, finds the dialog it shows, reads the folder it stands in and
// cancels it. The second half tests the translation of a web field's accept list, whose result is
// the extension list that the panel takes.
class FilePanelTest : public QObject
{
    Q_OBJECT

    static QFileDialog *openDialog()
    {
        // The panel hands out no pointer to its dialog, so it is looked up by type. Hidden dialogs
        // are skipped, since one already closed can live on until it is deleted. The null result
        // before the dialog appears is what the caller polls on.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // A working folder that is neither: the panel must not start there.
        const QString elsewhere = testsupport::isolatedHome() + QStringLiteral("/work/bin");
        QVERIFY(QDir().mkpath(elsewhere));
        // A file dialog given no folder of its own falls back to the working folder. Moving that
        // away from both expected folders makes such a fallback visible.
        QVERIFY(QDir::setCurrent(elsewhere));
        QCOMPARE(QDir::homePath(), testsupport::isolatedHome());
    }

    void startsInTheUsersFolder_data()
    {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<bool>("picturesThere");
        QTest::addColumn<QString>("folder");
        QTest::newRow("pictures") << QStringList{"jpg", "jpeg", "png"} << true << "Pictures";
        QTest::newRow("pictures, no such folder") << QStringList{"png"} << false << "";
        QTest::newRow("documents") << QStringList{"pdf"} << true << "";
        // One extension that is no picture is enough to leave the pictures folder; an empty list,
        // meaning any file, does the same.
        QTest::newRow("a picture and a document") << QStringList{"png", "pdf"} << true << "";
        QTest::newRow("any file") << QStringList{} << true << "";
    }

    void startsInTheUsersFolder()
    {
        QFETCH(QStringList, extensions);
        QFETCH(bool, picturesThere);
        QFETCH(QString, folder);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // Besides checking the location, this protects the user: on a mismatch QCOMPARE leaves the
        // function before the recursive removal below could reach a real pictures folder.
        QCOMPARE(pictures, testsupport::isolatedHome() + QStringLiteral("/Pictures"));
        if (picturesThere)
            QVERIFY(QDir().mkpath(pictures));
        else
            QVERIFY(QDir(pictures).removeRecursively());
        const QString expected = QDir(testsupport::isolatedHome()).filePath(folder);

        SystemFilePanel panel;
        int answers = 0;
        // A cancelled panel answers with an empty path, so the start value must be something else
        // to show that the callback really wrote it.
        QString answer = QStringLiteral("unset");
        panel.beginSheet(nullptr, extensions, [&](const QString &path) {
            ++answers;
            answer = path;
        });
        // beginSheet() returns while the panel is still open. This wait runs the event loop until
        // the dialog is visible.
        QTRY_VERIFY(openDialog());
        QPointer<QFileDialog> dialog = openDialog();
        // A failed check returns early and would leave the dialog open for the next row to find.
        // The guard is declared after the variables the callback writes to, so it runs before they
        // go. The QPointer becomes null once the dialog is deleted.
        const auto closed = qScopeGuard([dialog] {
            if (dialog)
                dialog->reject();
        });
        QCOMPARE(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(expected));
        dialog->reject();
        QTRY_COMPARE(answers, 1);
        QCOMPARE(answer, QString());
    }

    void extensionsAFieldAccepts_data()
    {
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("among");
        QTest::addColumn<bool>("anyFile");
        QTest::newRow("nothing said") << QStringList{} << QStringList{} << true;
        QTest::newRow("pictures") << QStringList{"image/*"} << QStringList{"png", "jpg", "gif"} << false;
        QTest::newRow("one type") << QStringList{"application/pdf"} << QStringList{"pdf"} << false;
        // A leading dot is dropped and capitals are lowered: .PNG becomes png.
        QTest::newRow("extensions") << QStringList{".PNG", ".txt"} << QStringList{"png", "txt"} << false;
        // A type that cannot be translated lifts the whole restriction, even beside a known one;
        // otherwise files of that type could not be chosen.
        QTest::newRow("an unknown type") << QStringList{"image/png", "x-unknown/thing"} << QStringList{} << true;
    }

    void extensionsAFieldAccepts()
    {
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, among);
        QFETCH(bool, anyFile);
        const QStringList extensions = FilePanel::extensionsAccepted(accepted);
        QCOMPARE(extensions.isEmpty(), anyFile);
        // Tests for membership and not equality, because a type may bring further extensions with
        // it, as image/jpeg has several.
        for (const QString &extension : among)
            QVERIFY2(extensions.contains(extension), qPrintable(extension));
        if (accepted == QStringList{"image/*"}) {
            QVERIFY(!extensions.contains(QStringLiteral("pdf")));
            // The folder must exist for startFolder() to choose it, and a row of the other test
            // removes it.
            QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
            QCOMPARE(SystemFilePanel::startFolder(extensions), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        }
    }
};

TAVRIX_TEST(FilePanelTest)
#include "FilePanelTest.moc"
