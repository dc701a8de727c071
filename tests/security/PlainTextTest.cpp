// Text from a server shows as typed in every screen that shows it: a title,
// author, description, user name or alert message made of markup renders no
// picture, link or bold text of its own, and the alert's labels open no link.
#include "../server/ServerFixture.h"
#include "../ui/UiTestHelpers.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "detail/ProductDetailViewController.h"
#include "header/CustomHeaderProfileBox.h"
#include "library/BrowseFilesViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/ScreenSeams.h"
#include "util/Scheduler.h"
#include "webscreens/MediaPlayerPane.h"
#include "webscreens/ScreenHeader.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

using namespace servertest;

namespace {

// Each element trips one flag of Rendered: the img sets image, the a sets link, the b sets bold.
// Shown as typed, the string trips none of them and comes back whole in plain.
const QString kHostile = QStringLiteral(
    "<img src=\"file:///tmp/x.png\"><a href=\"https://example.org\">click</a><b>BOLD</b>");

// Travels through the test's data table as an int and is cast back to pick the branch in show().
enum class Shown { DetailTitle, DetailAuthor, DetailDescription, ScreenTitle, AudioTitle, FolderTitle, UserNameTip,
                   AlertTitle, AlertMessage };

// What a piece of text renders as where Qt decides by its looks (a label's
// automatic format, a tooltip): rich text when it looks like markup.
struct Rendered
{
    bool image = false;
    bool link = false;
    bool bold = false;
    QString plain;
};

// Lays the text out in an off-screen document and reads back what a user would see. For
// "<b>BOLD</b>", rich gives plain "BOLD" with bold set; not rich gives the tags back literally
// with no flag set.
Rendered render(const QString &text, bool rich)
{
    QTextDocument document;
    if (rich)
        document.setHtml(text);
    else
        document.setPlainText(text);
    Rendered out;
    out.plain = document.toPlainText();
    // Blocks are paragraphs and fragments are runs of one format, so a flag stays set once a
    // single run anywhere has it.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            out.image = out.image || format.isImageFormat();
            out.link = out.link || format.isAnchor();
            // Text with no weight of its own counts as normal; anything heavier counts as bold.
            out.bold = out.bold || format.fontWeight() > QFont::Normal;
        }
    }
    return out;
}

// Follows QLabel's own choice: RichText is parsed whatever it holds, AutoText only when the text
// looks like markup. Any other format counts as not rich here.
bool labelRendersRich(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

QLabel *labelNamed(QWidget *root, const char *name)
{
    return root->findChild<QLabel *>(QString::fromLatin1(name));
}

// The presenter hands back no box, so it is looked up among the application's windows. Hidden
// boxes are skipped, and null means no alert is up.
QMessageBox *shownAlert()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// Each row puts the text on one screen with show(), works out with render() what Qt would draw,
// and then cleanup() removes the windows. The widgets are still alive when show() returns, because
// the test reads their labels afterwards.
class PlainTextTest : public QObject
{
    Q_OBJECT

    TenantFixture f;

    static std::shared_ptr<BookshelfManager> shelf() { return BookshelfManager::singletonInstance(); }

    // Inserting under an id that exists replaces the record, so each detail row overwrites product
    // "7" of the row before.
    static void setRecord(const QString &id, const QVariantMap &record)
    {
        shelf()->updateBookShelfProductsData([&](QVariantMap &records) { records.insert(id, record); });
    }

    static QVariantMap product(const QString &title, const QString &author, const QString &description)
    {
        return {{"productId", "7"},         {"title", title},
                {"author", author},         {"description", description},
                {"productType", "ePub"},    {"isProductDownloaded", "false"},
                {"isProductExtracted", "false"}, {"isProductDownloading", "false"},
                {"productProgess", "-1"},   {"readerThemeId", "t1"},
                {"folder", ""}};
    }

    // Shows `text` where `where` shows it; returns the label that shows it,
    // or sets `toolTip` for a tooltip.
    QLabel *show(Shown where, const QString &text, QString *toolTip)
    {
        switch (where) {
        case Shown::DetailTitle:
        case Shown::DetailAuthor:
        case Shown::DetailDescription: {
            // Exactly one field carries the tested text. For DetailAuthor the record gets title
            // "Atlas", the text as author and "Maps." as description, so a failure points at one
            // label.
            const bool title = where == Shown::DetailTitle;
            const bool author = where == Shown::DetailAuthor;
            setRecord(QStringLiteral("7"), product(title ? text : QStringLiteral("Atlas"),
                                                   author ? text : QStringLiteral("R. Lind"),
                                                   !title && !author ? text : QStringLiteral("Maps.")));
            // Made without a parent and not deleted here; cleanup() does that once the label has
            // been read.
            auto *screen = new ProductDetailViewController;
            screen->setSelectedProductID(QStringLiteral("7"));
            screen->resize(1280, 860);
            screen->show();
            drain();
            return labelNamed(screen, title ? "labelProductTitle"
                                            : author ? "labelProductAuthor" : "labelProductDescription");
        }
        case Shown::ScreenTitle: {
            auto *header = new ScreenHeader;
            // The text goes straight into the label, so this case tests the label's own settings
            // and not a caller that prepares the text.
            header->titleLabel()->setText(text);
            header->show();
            return header->titleLabel();
        }
        case Shown::AudioTitle: {
            auto *pane = new MediaPlayerPane;
            pane->open(QUrl(), true, text);
            pane->show();
            return labelNamed(pane, "audioTitle");
        }
        case Shown::FolderTitle: {
            // The record and the current folder are set before the browser is made, so both are
            // there whenever it reads its title.
            setRecord(QStringLiteral("f1"), {{"productId", "f1"}, {"title", text}, {"productType", "folder"}});
            shelf()->setCurrentFolderParentId(QStringLiteral("f1"));
            auto *browser = new BrowseFilesViewController;
            browser->resize(1280, 860);
            browser->show();
            drain();
            return browser->labelLibraryHeaderTitle;
        }
        case Shown::UserNameTip: {
            // Only the first name varies. The tooltip joins both names, so "Ann & Bo" is expected
            // as "Ann & Bo Lind".
            store()->setAppSetting(settingKey("ID_USERDETAIL_FIRST_NAME"), text);
            store()->setAppSetting(settingKey("ID_USERDETAIL_LAST_NAME"), QStringLiteral("Lind"));
            auto *box = new CustomHeaderProfileBox(QRect(0, 0, 200, 44));
            box->show();
            *toolTip = box->btnUsername->toolTip();
            // Null is the normal result here: the text went out through toolTip, and the caller
            // must not ask for a label.
            return nullptr;
        }
        case Shown::AlertTitle:
        case Shown::AlertMessage: {
            AlertRequest alert;
            alert.title = where == Shown::AlertTitle ? text : QStringLiteral("Notice");
            alert.message = where == Shown::AlertMessage ? text : QStringLiteral("Something happened.");
            alert.defaultButton = QStringLiteral("OK");
            SheetAlertPresenter presenter;
            presenter.present(alert, [](int) {});
            drain();
            QMessageBox *box = shownAlert();
            if (!box)
                return nullptr;
            // These are the object names QMessageBox gives its own labels. The alert's title is
            // expected in the box's main text and its message in the informative text, not in the
            // window title.
            return labelNamed(box, where == Shown::AlertTitle ? "qt_msgbox_label" : "qt_msgbox_informativelabel");
        }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
        f.start();
        f.configure();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    // Qt Test runs this after every row, also after a failed check, so widgets are freed even when
    // the test returned early. An alert left open could otherwise be the one shownAlert() finds
    // for the next row.
    void cleanup()
    {
        uitest::deleteAllWindows();
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        drain();
    }

    void serverTextShowsAsTyped_data()
    {
        QTest::addColumn<int>("shownAt");
        QTest::newRow("product detail title") << int(Shown::DetailTitle);
        QTest::newRow("product detail author") << int(Shown::DetailAuthor);
        QTest::newRow("product detail description") << int(Shown::DetailDescription);
        QTest::newRow("content window header title") << int(Shown::ScreenTitle);
        QTest::newRow("audio title") << int(Shown::AudioTitle);
        QTest::newRow("shared folder title") << int(Shown::FolderTitle);
        QTest::newRow("user name tooltip") << int(Shown::UserNameTip);
        QTest::newRow("alert title") << int(Shown::AlertTitle);
        QTest::newRow("alert message") << int(Shown::AlertMessage);
    }

    void serverTextShowsAsTyped()
    {
        QFETCH(int, shownAt);
        const auto where = Shown(shownAt);
        QString toolTip;
        QLabel *label = show(where, kHostile, &toolTip);
        Rendered shown;
        if (where == Shown::UserNameTip) {
            // A tooltip is rich text when it looks like markup.
            shown = render(toolTip, Qt::mightBeRichText(toolTip));
        } else {
            QVERIFY2(label, "the label that shows the text");
            // The label must hold the text raw; an escaped copy with "&lt;" would fail here.
            // Showing it as typed therefore depends on the label's format, since automatic format
            // would take this string for markup.
            QVERIFY(label->text().contains(kHostile));
            shown = render(label->text(), labelRendersRich(label));
        }
        QVERIFY2(!shown.image, "a picture of the server is shown");
        QVERIFY2(!shown.link, "a link of the server is shown");
        QVERIFY2(!shown.bold, "the server's markup is rendered");
        // The three flags alone would also pass if the text were dropped or its tags stripped.
        // Finding the literal img tag proves that the user sees what was typed.
        QVERIFY2(shown.plain.contains(QStringLiteral("<img src=\"file:///tmp/x.png\">")), qPrintable(shown.plain));
        if (label) {
            // Checked apart from the rendering, as a second barrier. A QLabel lets the mouse reach
            // links by default, so the label must have had that flag taken away.
            QVERIFY(!label->openExternalLinks());
            QVERIFY(!(label->textInteractionFlags() & Qt::LinksAccessibleByMouse));
        }
    }

    // Ordinary text stays as it was: nothing escaped shows to the user.
    void ordinaryTextUnchanged()
    {
        QString toolTip;
        show(Shown::UserNameTip, QStringLiteral("Ann & Bo"), &toolTip);
        // Guards against escaping that shows: if the tooltip held "&amp;" but did not look like
        // markup to Qt, the user would read "Ann &amp; Bo Lind" and this would fail.
        QCOMPARE(render(toolTip, Qt::mightBeRichText(toolTip)).plain, QStringLiteral("Ann & Bo Lind"));
        // Called by hand because Qt Test runs it only after the whole function, and the profile
        // box should be gone before the alert opens.
        cleanup();
        QLabel *message = show(Shown::AlertMessage, QStringLiteral("Tom & Ann <3"), &toolTip);
        QVERIFY(message);
        // Both "&" and a "<" that opens no tag must survive; an escaped message in a plain label
        // would read "&lt;3".
        QCOMPARE(render(message->text(), labelRendersRich(message)).plain, QStringLiteral("Tom & Ann <3"));
    }
};

TAVRIX_TEST(PlainTextTest)

#include "PlainTextTest.moc"
