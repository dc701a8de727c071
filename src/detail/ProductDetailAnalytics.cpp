// The product detail screen's reading-analytics panel.
#include "detail/ProductDetailViewController.h"

#include "app/Language.h"
#include "detail/CustomProductAnalyticsCell.h"
#include "detail/DetailViews.h"
#include "shelf/BookshelfManager.h"
#include "ui/Announcement.h"
#include "ui/VorlanCollectionView.h"

#include <QLabel>
#include <QPushButton>

using namespace ProductDetail;

namespace {

// The grid's flow layout: one row of tiles inside a 20-point inset.
constexpr int kInset = 20;
constexpr int kSpacing = 20;

// Both flags are needed: a downloaded package that is still unpacking can't be read yet, so
// reading progress must not touch its button.
bool readyProduct(const QVariantMap &record)
{
    return flag(record, QStringLiteral("isProductDownloaded")) && flag(record, QStringLiteral("isProductExtracted"));
}

} // namespace

// Creates the service on first use with this screen as its parent. The delegate is checked on each
// call, so whoever gets the service through here can rely on answers coming back to this screen.
AnalyticsServices *ProductDetailViewController::analyticsServices()
{
    if (!m_analyticsServices)
        m_analyticsServices = new AnalyticsServices(this);
    if (m_analyticsServices->delegate() != this)
        m_analyticsServices->setDelegate(this);
    return m_analyticsServices;
}

QList<CustomProductAnalyticsCell *> ProductDetailViewController::analyticsCells() const
{
    return m_cells;
}

void ProductDetailViewController::initiateAnalyticsServices()
{
    analyticsServices()->initializeAllAnalyticsOperationsForProduct(m_selectedProductID);
}

// The payload has two shapes. On failure the data itself is the error code; on success it is the
// full answer, whose own status code must still be 200 before the record is read.
void ProductDetailViewController::analyticsBookReadData(const QVariant &data, bool isSuccess)
{
    if (!isSuccess) {
        showBookReadInfoErrorMessageWithCode(wholeNumber(valueText(data)));
        return;
    }
    const qint64 code = statusCode(data);
    if (code == 200)
        showBookReadInfo(data);
    else
        showBookReadInfoErrorMessageWithCode(code);
}

// Reads the two payload shapes as analyticsBookReadData() does, but a failure here ends in a
// hidden panel instead of a retitled button.
void ProductDetailViewController::analyticsAnnotationData(const QVariant &data, bool isSuccess)
{
    if (!isSuccess) {
        showAnnotationErrorMessageWithCode(wholeNumber(valueText(data)));
        return;
    }
    const qint64 code = statusCode(data);
    if (code == 200)
        showAnnotation(data);
    else
        showAnnotationErrorMessageWithCode(code);
}

void ProductDetailViewController::showBookReadInfo(const QVariant &answer)
{
    const std::optional<QVariantMap> last = bookReadRecord(answer);
    if (!last) {
        showBookReadInfoErrorMessageWithCode(AnalyticsServices::NotAnObject);
        return;
    }
    // Stored only once a usable record was found, so a malformed answer leaves the earlier reading
    // info in place.
    m_bookReadInfo = last;
    populateBookReadInfoView(last);
}

// Applies reading progress on top of the binding's result. An unusable record falls back to the
// error display, which offers to start reading.
void ProductDetailViewController::populateBookReadInfoView(const std::optional<QVariantMap> &info)
{
    const QVariantMap rec = record();
    const ReadProgress progress = readProgress(info.value_or(QVariantMap()));
    if (!info || !progress.valid) {
        showBookReadInfoErrorMessageWithCode(AnalyticsServices::NotAnObject);
        setEnabledStateForActions();
        return;
    }
    // In these states the button belongs to something else: the download or unpacking, a forced
    // update, or a theme still loading. Reading progress must not rename or enable it.
    if (!readyProduct(rec) || launchRole() == RoleForceUpdate || productThemeDownloading())
        return;
    // Uses the whole percent, so a book at 0.4 % counts as not started: 0.4 is cut to 0, both bars
    // are hidden and the label stays off.
    if (progress.wholePercent <= 0) {
        buttonProductLaunch->show();
        boxEmptyProgress->hide();
        boxFilledProgress->hide();
        setEnabledStateForActions();
    } else {
        setEnabledStateForActions();
        // Two decimals after a point in every language ("45.68 % gelesen").
        labelProductProgress->setText(QString::number(double(progress.percent), 'f', 2)
                                      + CustomLocalizedString(QStringLiteral("ID_PERCENT_COMPLETION")));
        retitleLaunchForReading(QStringLiteral("ID_RESUME_READING"));
        colourLaunchTitle();
        // The bar takes the whole percent while the label keeps decimals: 45.678 shows as 45.68 in
        // the label and 45 in the bar.
        displayProgressForValue(progress.wholePercent);
    }
    labelProductProgress->setVisible(progress.wholePercent != 0);
    // An optional update keeps its role, so that a click still offers the update before the book
    // opens.
    if (launchRole() != RoleOptionalUpdate)
        setLaunchRole(RoleLaunch);
}

// The reading's progress comes after the screen shows again, often with the
// keyboard already on the main button (back from the book): a screen reader
// hears no rename of the control it is on, so a new name is said.
void ProductDetailViewController::retitleLaunchForReading(const QString &key)
{
    const QString title = CustomLocalizedString(key);
    // An unchanged title returns early, so repeated answers don't make a screen reader say the
    // same name again.
    if (buttonProductLaunch->text() == title)
        return;
    buttonProductLaunch->setText(title);
    if (buttonProductLaunch->hasFocus())
        Announcement::say(buttonProductLaunch, title);
}

// The code is not used: each failure gives the same display. The role decides the title, so a
// forced update keeps its update title and the other roles offer to start reading.
void ProductDetailViewController::showBookReadInfoErrorMessageWithCode(qint64)
{
    if (!readyProduct(record()))
        return;
    labelProductProgress->hide();
    const QString role = launchRole();
    if (role != RoleForceUpdate) {
        if (role != RoleOptionalUpdate)
            setLaunchRole(RoleLaunch);
        retitleLaunchForReading(QStringLiteral("ID_START_READING"));
    } else {
        retitleLaunchForReading(QStringLiteral("ID_CONTENT_UPDATE_TITLE"));
    }
    colourLaunchTitle();
}

void ProductDetailViewController::showAnnotation(const QVariant &answer)
{
    // Hidden first, so old counts don't stay up if the new answer is unusable or empty;
    // populateAnnotationView() shows the panel again only when there is data.
    libraryScrollView->hide();
    if (const std::optional<QVariantMap> counts = annotationRecord(answer))
        populateAnnotationView(*counts);
    else
        showAnnotationErrorMessageWithCode(AnalyticsServices::NotAnObject);
}

void ProductDetailViewController::showAnnotationErrorMessageWithCode(qint64)
{
    libraryScrollView->hide();
}

void ProductDetailViewController::populateAnnotationView(const QVariantMap &counts)
{
    bool hasData = false;
    m_annotationList = analyticsTiles(counts, &hasData);
    if (!hasData)
        return;
    libraryScrollView->show();
    // The tiles are rebuilt before the layout runs, so that it works with the panel's new contents
    // and minimum size.
    reloadAnalyticsTiles();
    setSubviewsLayout();
}

void ProductDetailViewController::reloadAnalyticsTiles()
{
    // qDeleteAll() frees the cells but leaves their pointers in the list, so clear() has to follow
    // at once.
    qDeleteAll(m_cells);
    m_cells.clear();
    for (const AnalyticsTile &tile : std::as_const(m_annotationList)) {
        auto *cell = new CustomProductAnalyticsCell(collectionViewAnalytics);
        cell->configure(CustomLocalizedString(tile.typeKey), tile.stats, tile.image);
        m_cells << cell;
    }
    // Must run before the placing loop, which steps x by each cell's final width.
    CustomProductAnalyticsCell::shareWidth(m_cells);
    int x = kInset;
    for (CustomProductAnalyticsCell *cell : std::as_const(m_cells)) {
        cell->move(x, kInset);
        cell->show();
        x += cell->width() + kSpacing;
    }
    // After the loop x is one spacing past the last tile, so that is taken off and the right inset
    // added. Three tiles of 200 leave x at 680, and the width is 680: 20 + 600 + 40 + 20.
    collectionViewAnalytics->setMinimumSize(x - kSpacing + kInset, kInset + CustomProductAnalyticsCell::Height + kInset);
}
