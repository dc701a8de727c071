#pragma once

#include "detail/ProductDetailBinding.h"
#include "server/AnalyticsServices.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <optional>

class CustomProductAnalyticsCell;
class DetailBox;
class DetailImageButton;
class LoaderImageView;
class ProgressSpinner;
class QLabel;
class QPushButton;
class QScrollArea;
class VorlanCollectionView;

// The product detail screen (scene "ProductDetailViewController"): one
// product of the shelf with its picture, texts, the main button (download,
// cancel, start reading, update), the archive action, the download progress,
// the preprocessing strip and the reading-analytics panel. The opener sets
// the product id before presenting it; the download, unpacking and theme
// services report to it while it is on top.
//
// Split by concern: set-up, look, binding and layout
// (ProductDetailViewController.cpp), the analytics panel
// (ProductDetailAnalytics.cpp), the buttons (ProductDetailActions.cpp) and
// the download and unpacking feedback (ProductDetailFeedback.cpp). Main
// thread.
class ProductDetailViewController : public ViewController, public ProductDetailScreen, public AnalyticsServicesDelegate
{
    Q_OBJECT

public:
    static constexpr int ProgressDelayMs = 200;
    static constexpr int HeaderHeight = 60;
    static constexpr int PanelHeight = 200;
    static constexpr int MaximumDownloads = 5;

    explicit ProductDetailViewController(QWidget *parent = nullptr);
    ~ProductDetailViewController() override;

    // ---- outlets (made when the view loads) ----
    DetailBox *boxProductDetailHeader = nullptr;
    QPushButton *btnBackLogoTavrix = nullptr;
    QLabel *labelLibraryHeaderTitle = nullptr;
    QScrollArea *contentScrollView = nullptr;
    DetailBox *boxContentView = nullptr;
    DetailBox *boxProductImage = nullptr;
    DetailImageButton *buttonProductImage = nullptr;
    DetailBox *boxProductMetadata = nullptr;
    QLabel *labelProductTitle = nullptr;
    QLabel *labelProductAuthor = nullptr;
    QLabel *labelProductDescription = nullptr;
    DetailBox *boxProductLaunch = nullptr;
    QPushButton *buttonProductLaunch = nullptr;
    DetailImageButton *buttonProductUpdate = nullptr;
    DetailBox *otlMaskView = nullptr;
    DetailBox *boxProductArchive = nullptr;
    QPushButton *buttonProductArchive = nullptr;
    QLabel *imageViewArchive = nullptr;
    QLabel *labelProductArchive = nullptr;
    QLabel *labelProductProgress = nullptr;
    DetailBox *boxFilledProgress = nullptr;
    DetailBox *boxEmptyProgress = nullptr;
    DetailBox *otlPreprocessingMsgView = nullptr;
    QLabel *otlPreprocessingMsgLabel = nullptr;
    LoaderImageView *otlPreprocessingIndicator = nullptr;
    ProgressSpinner *activityIndicatorProduct = nullptr;
    VorlanCollectionView *libraryScrollView = nullptr;
    QWidget *collectionViewAnalytics = nullptr;

    // ---- the product on show ----
    QString selectedProductID() const override { return m_selectedProductID; }
    void setSelectedProductID(const QString &productID) { m_selectedProductID = productID; }
    // The main button's role word (its ProductDetail::RoleProperty).
    QString launchRole() const;
    void setLaunchRole(const QString &role);

    // ---- life cycle, look, binding (ProductDetailViewController.cpp) ----
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void addInterfaceContent();
    void themeCustomizations();
    void setProductData() override;
    void setDisabledStateForActions();
    void setEnabledStateForActions();
    // The bar at `percent` of the launch box (logged as "Product display
    // progress 2901").
    void displayProgressForValue(qint64 percent);
    // Binds the three texts and stacks the metadata column.
    void setSubviewsLayout();

    // ---- analytics (ProductDetailAnalytics.cpp) ----
    // Made on first use, with the screen as its delegate.
    AnalyticsServices *analyticsServices();
    QList<ProductDetail::AnalyticsTile> arrAnnotationList() const { return m_annotationList; }
    QList<CustomProductAnalyticsCell *> analyticsCells() const;
    std::optional<QVariantMap> dicBookReadInfo() const { return m_bookReadInfo; }
    void initiateAnalyticsServices();
    void analyticsBookReadData(const QVariant &data, bool isSuccess) override;
    void analyticsAnnotationData(const QVariant &data, bool isSuccess) override;
    void showBookReadInfo(const QVariant &answer);
    void showBookReadInfoErrorMessageWithCode(qint64 code);
    void populateBookReadInfoView(const std::optional<QVariantMap> &record);
    void showAnnotation(const QVariant &answer);
    void showAnnotationErrorMessageWithCode(qint64 code);
    void populateAnnotationView(const QVariantMap &counts);

    // ---- actions (ProductDetailActions.cpp) ----
    void buttonProductLaunchClicked(QPushButton *sender);
    void buttonProductUpdateClicked();
    void buttonProductArchiveClicked();
    void buttonBackLogoClicked();
    void updateProductDetailView() override;
    void viewDidDisappear() override;
    void prepareForSegue(StoryboardSegue *segue, QObject *sender) override;

    // ---- download and unpacking feedback (ProductDetailFeedback.cpp) ----
    void updateProgressBar(float progress, const QString &productID) override;
    void updateDownloadedBytes(qint64 bytes, float progress, const QString &productID) override;
    void hideBookDownloadingProgressAndArchive(const QString &productID) override;
    void updateBookShelfOnDownloadOfProduct() override;
    void updateViewAfterUnzippingOfProduct() override;
    void managePreprocessingMessages() override;
    void showMessage(const QString &message, bool animate);
    void hideMessage();

    // Escape leaves as the back button does.
    bool escapeKeyPressed() override;
    QWidget *initialFocusWidget() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QVariantMap record() const;
    void applyBinding(const ProductDetail::Binding &binding);
    void setLaunchTitle(const QString &key);
    void retitleLaunchForReading(const QString &key);
    // The main button's title white (opaque or at 0.6) in its own font.
    void colourLaunchTitle(qreal alpha = 1.0);
    void setLaunchFill(const QColor &color);
    bool productThemeDownloading() const;
    void layoutFrame();
    void reloadAnalyticsTiles();
    void launchStep();
    // The package waits since the disk was too full: unpack it again.
    void retryUnpacking();
    void showUpdateAlert(bool forced);

    QString m_selectedProductID;
    bool m_isViewLoaded = false;
    std::optional<QVariantMap> m_bookReadInfo;
    QList<ProductDetail::AnalyticsTile> m_annotationList;
    QPointer<AnalyticsServices> m_analyticsServices;
    QList<CustomProductAnalyticsCell *> m_cells;
    // The button that held the focus when the actions were disabled (while
    // a product unpacks): the screen keeps the focus meanwhile and gives it
    // back when they are enabled again.
    // Set when the screen starts on another control because the main button
    // was disabled: it may still be the focus's place, or the screen's own
    // when that control goes. Both give the focus back.
    mutable QPointer<QWidget> m_focusWhileDisabled;
    mutable QPointer<QWidget> m_focusStartedOn;
    void keepFocusWhileDisabled();
    void giveFocusBack();
};
