// The detail screen bound from shelf records, offscreen with real widgets.
#include "AccessibleWalk.h"
#include "DetailFixture.h"
#include "TestMain.h"

#include "ui/FocusRing.h"
#include "ui/PresentationAnimator.h"

#include "app/Language.h"
#include "wiring/MainStoryboard.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QScopeGuard>
#include "ui/ProgressSpinner.h"
#include "ui/Storyboard.h"
#include "ui/VorlanCollectionView.h"

using namespace detailtest;

// Binds the real detail screen to shelf records and checks what a user meets: texts, roles,
// visible parts, layout, accessible names and keyboard focus. Most tests store a record and call
// showScreen(); the focus tests use presentedFromTheKeyboard(), which presents the screen over an
// active window. The record has to be stored first, because the screen binds on its first
// appearance and later changes show only after a call such as setProductData(),
// setSubviewsLayout() or an unpacking report. Shelf, controller stack and language outlive a
// single test, so they are reset or restored around it.
class DetailScreenTest : public QObject, public DetailFixture
{
    Q_OBJECT

    // Details of product 7 presented over a screen whose tile was opened
    // with Return; none when that screen did not become active.
    ProductDetailViewController *presentedFromTheKeyboard()
    {
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        below = new ScreenBelow;
        below->resize(1280, 860);
        auto *opener = new QPushButton(QStringLiteral("tile"), below);
        AppDelegate::sharedDelegate()->mainNavigationController().append(below);
        below->show();
        // Focus checks mean something only in the active window. Where the platform does not
        // activate it the helper returns null, and its callers stop at QVERIFY(screen).
        QApplication::setActiveWindow(below);
        if (!QTest::qWaitForWindowActive(below))
            return nullptr;
        opener->setFocus(Qt::TabFocusReason);
        // Nothing is connected to the button, so the key press opens nothing by itself. It makes
        // the keyboard the last input used before the presentation that follows.
        QTest::keyClick(opener, Qt::Key_Return);
        auto *screen = new ProductDetailViewController;
        screen->setSelectedProductID(QStringLiteral("7"));
        below->presentViewController(screen, std::make_shared<MyCustomAnimator>());
        drain();
        return screen;
    }

private slots:
    void initTestCase() { startDetail(); }
    void cleanupTestCase() { stopDetail(); }
    void init()
    {
        setAnalyticsFeature(false);
        setThemesDownloading({});
        // setRecord() adds to the records already there, so the shelf is emptied to keep one
        // test's products out of the next.
        shelf()->setBookShelfProductsData({});
    }
    void cleanup()
    {
        uitest::deleteAllWindows();
        drain();
    }

    void storyboardScene()
    {
        Storyboard board(QStringLiteral("Test"));
        MainStoryboard::registerScenes(board);
        QVERIFY(board.hasSegue(QStringLiteral("ProductDetailViewController"), QStringLiteral("ProductDetailToMiscProductLaunchIdentifier")));
        // The caller owns the controller the storyboard makes. The cast below gives null, and so
        // fails, if the scene is registered with another type.
        std::unique_ptr<ViewController> made(board.instantiateControllerWithIdentifier(QStringLiteral("ProductDetailViewController")));
        QVERIFY(qobject_cast<ProductDetailViewController *>(made.get()));
    }

    void rowsOnScreen_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("theme");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<bool>("update");

        // Downloaded, with isProductExtracted left at its default "false": the button already has
        // the reading title but is off, and the spinner turns.
        QTest::newRow("1 unpacking") << record({{"isProductDownloaded", "true"}}) << false << text("ID_START_READING") << "download"
                                     << false << true << true << false;
        // A link keeps the role "download" even when ready, and offers no archive box, since there
        // is no local copy to remove.
        QTest::newRow("2 link") << readyRecord({{"productType", "link"}}) << false << text("ID_START_READING") << "download" << true
                                << false << false << false;
        // A book waiting for its theme shows the theme message in place of the spinner.
        QTest::newRow("3 ePub, theme") << readyRecord() << true << text("ID_START_READING") << "launch" << false << true << false << false;
        // Unlike the ePub, audio stays usable while its theme downloads, and it shows the spinner
        // because it gets no strip.
        QTest::newRow("3 audio, theme") << readyRecord({{"productType", "audio"}}) << true << text("ID_START_READING") << "launch"
                                        << true << true << true << false;
        // Content version 1 against a new version 2 marks an update, and ForceUpdate puts it in
        // place of the launch title and role.
        QTest::newRow("4 forced, theme") << readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}, {"ForceUpdate", "true"}})
                                         << true << text("ID_CONTENT_UPDATE_TITLE") << "force_update" << false << true << false << true;
        // The same two versions without ForceUpdate: the product can still be opened, and the
        // update button is offered next to it.
        QTest::newRow("5 optional") << readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}}) << false
                                    << text("ID_START_READING") << "optional_update" << true << true << false << true;
        QTest::newRow("6 not downloaded") << record() << false << text("ID_DOWNLOAD") << "download" << true << false << false << false;
    }

    void rowsOnScreen()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, theme);
        setRecord(record);
        // "t1" is the readerThemeId that record() gives every product, so listing it makes this
        // product's theme the one downloading.
        setThemesDownloading(theme ? QStringList{"t1"} : QStringList{});
        ProductDetailViewController *screen = showScreen();
        QTEST(title(screen), "title");
        QTEST(role(screen), "role");
        QTEST(screen->buttonProductLaunch->isEnabled(), "enabled");
        QTEST(shown(screen->boxProductArchive), "archive");
        QTEST(shown(screen->activityIndicatorProduct) && screen->activityIndicatorProduct->isAnimating(), "spinner");
        QTEST(shown(screen->buttonProductUpdate), "update");
        // The mask and the update button have to appear and disappear together.
        QCOMPARE(shown(screen->otlMaskView), shown(screen->buttonProductUpdate));
        // True for both "3 ePub, theme" and "4 forced, theme", as readyRecord() keeps the default
        // type ePub; false for the audio row.
        const bool waitsForTheme = theme && record.value("productType") == QLatin1String("ePub");
        QCOMPARE(shown(screen->otlPreprocessingMsgView), waitsForTheme);
        if (waitsForTheme)
            QCOMPARE(screen->otlPreprocessingMsgLabel->text(), text("ID_PREPROCESSING_MESSAGE_STAGE6"));
        QCOMPARE(screen->labelLibraryHeaderTitle->text(), text("ID_BOOK_INFO"));
        QVERIFY(!shown(screen->libraryScrollView));
        // With the analytics off the launch box is grey whatever the state.
        QCOMPARE(fill(screen), ProductDetail::EnabledGrey);
        // Holds in the rows without an archive box too: the archive button inside the hidden box
        // still follows the main button.
        QCOMPARE(screen->buttonProductArchive->isEnabled(), screen->buttonProductLaunch->isEnabled());
        QCOMPARE(screen->labelProductArchive->text(), text("ID_ARCHIVE"));
        // A screen reader hears the button's face, never the role word the
        // code keeps; every control it reaches has a name.
        QCOMPARE(QAccessible::queryAccessibleInterface(screen->buttonProductLaunch)->text(QAccessible::Name), title(screen));
        // The list holds the role words that must not turn up as names. The result is a readable
        // list of problems, empty when there are none, and it becomes the failure message.
        const QString spoken = describe(accessibleProblems(
            screen->window(), {ProductDetail::RoleDownload, ProductDetail::RolePauseDownload, ProductDetail::RoleForceUpdate,
                               ProductDetail::RoleOptionalUpdate, ProductDetail::RoleLaunch}));
        QVERIFY2(spoken.isEmpty(), qPrintable(spoken));
    }

    void progressBarFollowsAfterADelay()
    {
        setRecord(record({{"productProgess", "0.456"}, {"isProductDownloading", "true"}}));
        ProductDetailViewController *screen = showScreen();
        QCOMPARE(title(screen), text("ID_DOWNLOAD_CANCEL"));
        // 0.456 is rounded to 46 for the label, and the bar below uses the same rounded value.
        QCOMPARE(screen->labelProductProgress->text(), QStringLiteral("46") + text("ID_PERCENT_DOWNLOAD"));
        QVERIFY(shown(screen->labelProductProgress));
        QVERIFY(!shown(screen->boxFilledProgress));

        // One millisecond short of the delay the bar must still be hidden; the next step of 1
        // reaches it exactly.
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs - 1);
        QVERIFY(!shown(screen->boxFilledProgress));
        Scheduler::shared().advance(1);
        QVERIFY(shown(screen->boxFilledProgress));
        QVERIFY(shown(screen->boxEmptyProgress));
        const int w = screen->boxProductLaunch->width();
        // On a launch box 200 wide the filled part is 92 and the empty part 108. The checks after
        // this one make the two meet without gap or overlap.
        QCOMPARE(screen->boxFilledProgress->width(), qRound(w * 0.46));
        QCOMPARE(screen->boxFilledProgress->width() + screen->boxEmptyProgress->width(), w);
        QCOMPARE(screen->boxEmptyProgress->x(), screen->boxFilledProgress->width());
    }

    void closedBeforeTheDelayedBar()
    {
        setRecord(record({{"productProgess", "0.3"}, {"isProductDownloading", "true"}}));
        QPointer<ProductDetailViewController> screen = showScreen();
        delete screen.data();
        // The delayed bar was scheduled when the screen was bound. Moving the clock past it must
        // not reach the deleted screen.
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        QVERIFY(!screen);
    }

    // Every kind of product has the same screen: its header and main button
    // speak of no book or reading, in any language.
    void wordsFitEveryKindOfProduct_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "fr", "de", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void wordsFitEveryKindOfProduct()
    {
        QFETCH(QString, language);
        const QString before = Language::selectedLanguage();
        // Restores the language even when a check fails and returns early; otherwise later tests
        // would compare texts in the wrong language.
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        // Has to come before showScreen(), because the texts are set while the screen is made and
        // bound.
        Language::setLanguage(language);
        // Matches parts of words in any case, so "Reading" and "Lesen" are caught, but so is a
        // harmless "Ready". A new translation has to avoid these letters altogether.
        static const QRegularExpression bookWords(QStringLiteral("book|read|livre|lecture|lire|buch|lese|libro|leer|lectura"),
                                                  QRegularExpression::CaseInsensitiveOption);
        setRecord(readyRecord({{"productType", "audio"}}));
        ProductDetailViewController *screen = showScreen();
        for (const QString &shown : {screen->labelLibraryHeaderTitle->text(), screen->buttonProductLaunch->text()}) {
            // An empty text would pass the word check below, so a missing translation is caught
            // here.
            QVERIFY(!shown.isEmpty());
            QVERIFY2(!bookWords.match(shown).hasMatch(), qPrintable(shown));
        }
    }

    // A mouse user's way back is the logo: its tooltip says where it goes,
    // in the user's language, as its name does for a screen reader.
    void logoSaysTheWayBack_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("tip");
        // The tips are written out instead of being fetched with text(), so a missing or altered
        // translation fails; comparing a key with itself would not notice.
        QTest::newRow("en") << "en" << "Back to the library";
        QTest::newRow("de") << "de" << "Zur\u00fcck zur Bibliothek";
        QTest::newRow("fr") << "fr" << "Retour \u00e0 la biblioth\u00e8que";
        QTest::newRow("es") << "es" << "Volver a la biblioteca";
    }

    void logoSaysTheWayBack()
    {
        QFETCH(QString, language);
        QFETCH(QString, tip);
        const QString before = Language::selectedLanguage();
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        Language::setLanguage(language);
        setRecord(readyRecord());
        ProductDetailViewController *screen = showScreen();
        QCOMPARE(screen->btnBackLogoTavrix->toolTip(), tip);
        QCOMPARE(screen->btnBackLogoTavrix->accessibleName(), tip);
    }

    void missingRecordReadsAsNotDownloaded()
    {
        // No record has this id. The screen has to fall back to the download state at 0 percent
        // instead of staying blank.
        ProductDetailViewController *screen = showScreen(QStringLiteral("nope"));
        QCOMPARE(title(screen), text("ID_DOWNLOAD"));
        QCOMPARE(role(screen), QStringLiteral("download"));
        QCOMPARE(screen->labelProductProgress->text(), QStringLiteral("0") + text("ID_PERCENT_DOWNLOAD"));
        QVERIFY(shown(screen->labelProductProgress));
    }

    // Catalogue texts that look like markup are shown as written.
    void textsShowAsWritten()
    {
        setRecord(record({{"title", "<b>Tide</b> Atlas"}, {"author", "<i>R.</i> Lind"},
                          {"description", "<img src=\"file:///etc/x.png\">Maps"}}));
        ProductDetailViewController *screen = showScreen();
        for (const QLabel *label : {screen->labelProductTitle, screen->labelProductAuthor, screen->labelProductDescription})
            QVERIFY2(showsAsWritten(label), qPrintable(label->text()));
        // The check above would also pass if the tags had been stripped. This one needs the title
        // with its tags intact.
        QCOMPARE(screen->labelProductTitle->text(), QStringLiteral("<b>Tide</b> Atlas"));
    }

    void secondAppearanceDoesNotBindAgain()
    {
        setRecord(record());
        ProductDetailViewController *screen = showScreen();
        // The stored product is now ready, but hiding and showing the screen must not pick that
        // up.
        setRecord(readyRecord());
        screen->hide();
        screen->show();
        drain();
        QCOMPARE(title(screen), text("ID_DOWNLOAD"));
        // Binding by an explicit call does read the new record, so the old title above came from
        // the skipped binding and not from a stale shelf.
        screen->setProductData();
        QCOMPARE(title(screen), text("ID_START_READING"));
    }

    void layoutOfTheColumn()
    {
        // An invalid value makes record() drop the key, so this product has no description at all.
        setRecord(record({{"description", QVariant()}}));
        ProductDetailViewController *screen = showScreen();
        QWidget *column = screen->boxProductMetadata;
        // Distance from the lower edge of the view to that of the column. QRect::bottom() is y +
        // height - 1, hence the extra 1: in a column 500 high, a view at y 200 with height 75 has
        // bottom 274, and 500 - 274 - 1 = 225.
        const auto bottomOf = [column](QWidget *view) { return column->height() - view->geometry().bottom() - 1; };
        QVERIFY(!shown(screen->labelProductDescription));
        QCOMPARE(bottomOf(screen->labelProductProgress), 225);
        QCOMPARE(bottomOf(screen->boxProductLaunch), 225);
        // The archive box starts 15 to the right of the main button's width, so it moves when a
        // longer title widens the button.
        QCOMPARE(screen->boxProductArchive->x(), screen->boxProductLaunch->x() + screen->buttonProductLaunch->width() + 15);
        QCOMPARE(column->y(), 0); // the column hangs from the top
        QCOMPARE(screen->labelProductAuthor->text(), text("ID_BY_AUTHOR") + QStringLiteral("R. Lind"));

        // A description lifts the rows above it by its height and 15.
        const int launchBottom = bottomOf(screen->boxProductLaunch);
        setRecord(record({{"description", "One\nTwo\nThree"}}));
        // Reads the record again and lays out the rows without a full binding.
        screen->setSubviewsLayout();
        QVERIFY(shown(screen->labelProductDescription));
        // With the base of 225 and a description 60 high, the launch box has to end 225 + 60 + 15
        // = 300 above the bottom.
        QCOMPARE(bottomOf(screen->boxProductLaunch), launchBottom + screen->labelProductDescription->height() + 15);

        // A "null" author is hidden.
        setRecord(record({{"author", "null"}}));
        screen->setSubviewsLayout();
        QVERIFY(!shown(screen->labelProductAuthor));
        // Hiding alone is not enough: the row must also give up its height, or a gap would stay in
        // the column.
        QCOMPARE(screen->labelProductAuthor->height(), 0);
    }

    // Opened from the keyboard, the screen starts on its main button, ringed
    // so that the ring shows on its dark fill; Tab stops only at the
    // controls (not at the content area nor the cover).
    void keyboardStartsOnTheMainButton()
    {
        setRecord(readyRecord());
        ProductDetailViewController *screen = presentedFromTheKeyboard();
        QVERIFY(screen);
        QCOMPARE(QApplication::focusWidget(), screen->buttonProductLaunch);
        QCOMPARE(FocusRing::ringedWidget(), screen->buttonProductLaunch);
        const QList<QWidget *> stops = screen->tabStops();
        QVERIFY(!stops.contains(screen->contentScrollView));
        QVERIFY(!stops.contains(screen->buttonProductImage));
        // Every stop has to be a button; the failure message names the widget that is not.
        for (QWidget *stop : stops)
            QVERIFY2(qobject_cast<QAbstractButton *>(stop), qPrintable(stop->objectName()));
        QVERIFY(stops.contains(screen->btnBackLogoTavrix));
        QVERIFY(stops.contains(screen->buttonProductArchive));
        // Blue outside, white just inside: seen on the dark button.
        const QImage shot = screen->buttonProductLaunch->grab().toImage();
        // Halfway down, the left edge is straight and clear of the corners.
        const int y = shot.height() / 2;
        QCOMPARE(QColor(shot.pixel(0, y)), FocusRing::colour());
        bool white = false;
        // Looks at the two columns just inside the ring's width. One bright pixel is enough, so a
        // small shift of the white line does not fail the test.
        for (int x = FocusRing::Width; x < FocusRing::Width + 2; ++x)
            white = white || QColor(shot.pixel(x, y)).lightness() > 230;
        QVERIFY(white);

        // While the product unpacks the buttons are off: the focus stays on
        // the screen (never on the one beneath) and comes back after.
        screen->setDisabledStateForActions();
        // A disabled button cannot keep the focus, so the screen itself takes it for the time
        // being.
        QCOMPARE(QApplication::focusWidget(), screen);
        screen->setEnabledStateForActions();
        QCOMPARE(QApplication::focusWidget(), screen->buttonProductLaunch);
        QCOMPARE(FocusRing::ringedWidget(), screen->buttonProductLaunch);
    }

    // Opened by the keyboard while the product still unpacks, the screen
    // starts beside its disabled main button and moves there once the
    // product is ready.
    void keyboardMovesToTheMainButtonOnceReady()
    {
        setRecord(record({{"isProductDownloaded", "true"}, {"isProductExtracted", "false"}, {"productType", "pdf"}}));
        ProductDetailViewController *screen = presentedFromTheKeyboard();
        QVERIFY(screen);
        QVERIFY(!screen->buttonProductLaunch->isEnabled());
        // The main button is off and cannot take the focus, so the way back is where the keyboard
        // starts.
        QCOMPARE(QApplication::focusWidget(), screen->btnBackLogoTavrix);

        // The record has to be ready before the report, which reads it; the report posts its work,
        // so the checks wait for drain().
        setRecord(readyRecord({{"productType", "pdf"}}));
        screen->updateViewAfterUnzippingOfProduct();
        drain();
        QVERIFY(screen->buttonProductLaunch->isEnabled());
        QCOMPARE(QApplication::focusWidget(), screen->buttonProductLaunch);
        QCOMPARE(FocusRing::ringedWidget(), screen->buttonProductLaunch);
    }
};

TAVRIX_TEST(DetailScreenTest)
#include "DetailScreenTest.moc"
