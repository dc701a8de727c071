/*
 * Turns a shelf record, and the server's analytics answers, into plain values that the screen can
 * apply, without touching a widget. bindingFor() picks one row of the display table from the
 * record's flags and versions, leaving products not yet downloaded to bindDownload(). The answer
 * readers check each level's type before going deeper and return nothing when the shape is wrong.
 * Both sides pass values through valueText() and the number parsers, so a number and its text form
 * read alike. layoutFor() is separate arithmetic that stacks the metadata column from measured
 * heights.
 */
#include "detail/ProductDetailBinding.h"

#include "server/URLSession.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"

#include <QRegularExpression>

#include <cmath>

namespace ProductDetail {

namespace {

const QString kStartReading = QStringLiteral("ID_START_READING");

bool isLaunchOnlyType(const QString &type)
{
    return type == QLatin1String("EXT_RESOURCE") || type == QLatin1String("link") || type == QLatin1String("LTI_TOOL");
}

// The download display of a product that is not downloaded.
void bindDownload(Binding &b, const QVariantMap &record)
{
    b.row = 6;
    const float p = progressFraction(record);
    // A negative fraction, such as the -1 marker, means there is no progress to show: the label
    // and the bar both stay unset.
    if (p >= 0.0f) {
        const qint64 percent = percentOf(p);
        if (flag(record, QStringLiteral("isProductDownloading"))) {
            b.titleKey = QStringLiteral("ID_DOWNLOAD_CANCEL");
            // Only a running download gets the bar. A paused one at 0.4 still shows 40 in the
            // label, with the grey download button.
            b.delayedBarPercent = percent;
        } else {
            b.titleKey = QStringLiteral("ID_DOWNLOAD");
            b.launchFill = EnabledGrey;
        }
        b.progressLabelPercent = percent;
    } else {
        b.titleKey = QStringLiteral("ID_DOWNLOAD");
        b.launchFill = EnabledGrey;
    }
    b.titleOpaque = true;
    b.role = RoleDownload;
    b.archiveShown = false;
}

} // namespace

bool flag(const QVariantMap &record, const QString &key)
{
    return TextForm::readsAsTrue(record.value(key));
}

// Ids are compared as text, so a numeric 12 in the record matches "12" in the list. An absent
// theme id never matches.
bool themeDownloading(const QVariantMap &record, const QStringList &themesDownloading)
{
    const QVariant theme = record.value(QStringLiteral("readerThemeId"));
    return !isAbsent(theme) && themesDownloading.contains(TextForm::of(theme));
}

bool isBook(const QVariantMap &record)
{
    const QString type = valueText(record.value(QStringLiteral("productType")));
    return type == QLatin1String("ebook") || type == QLatin1String("ePub");
}

float progressFraction(const QVariantMap &record)
{
    return fractionalNumber(valueText(record.value(QStringLiteral("productProgess"))));
}

// Rounds instead of cutting: 0.456 gives 46, and 0.125 gives 12.5 and so 13.
qint64 percentOf(float fraction)
{
    return qint64(std::lround(fraction * 100.0f));
}

// The order of the tests is the priority: not downloaded, not unpacked, launch-only type, up to
// date, update waiting. Each later branch relies on the earlier ones having failed, so an update
// is offered only for an unpacked product.
Binding bindingFor(const QVariantMap &record, const BindingContext &context)
{
    Binding b;
    b.role = context.role;
    const QString version = valueText(record.value(QStringLiteral("ContentVersion")));
    const QString newVersion = valueText(record.value(QStringLiteral("NewContentVersion")));
    // Both versions must be present, and any difference counts; they are not ordered, so going
    // from "2" to "1" is an update too.
    const bool update = isStringValid(version) && isStringValid(newVersion) && version != newVersion;
    const bool downloaded = flag(record, QStringLiteral("isProductDownloaded"));
    const bool extracted = flag(record, QStringLiteral("isProductExtracted"));
    const bool theme = themeDownloading(record, context.themesDownloading);

    if (!downloaded) {
        bindDownload(b, record);
    } else if (!extracted) {
        b.row = 1;
        b.titleKey = kStartReading;
        b.archiveShown = true;
        // Nothing runs once the disk was too full: the button tries again.
        b.actionState = context.unpackStopped ? ActionState::Enabled : ActionState::Disabled;
        b.spinner = !context.unpackStopped;
    } else if (isLaunchOnlyType(valueText(record.value(QStringLiteral("productType"))))) {
        // The role stays the one passed in the context; this row and the unpacking row don't set
        // it.
        b.row = 2;
        b.titleKey = kStartReading;
        b.actionState = ActionState::Enabled;
    } else if (!update) {
        b.row = 3;
        b.titleKey = kStartReading;
        b.role = RoleLaunch;
        b.archiveShown = true;
        b.spinner = theme;
        // Only a book waits for its theme; other products stay usable.
        b.actionState = theme && isBook(record) ? ActionState::Disabled : ActionState::Enabled;
    } else {
        const bool force = flag(record, QStringLiteral("ForceUpdate"));
        b.row = force ? 4 : 5;
        b.titleKey = force ? QStringLiteral("ID_CONTENT_UPDATE_TITLE") : kStartReading;
        b.role = force ? RoleForceUpdate : RoleOptionalUpdate;
        b.archiveShown = true;
        b.spinner = theme;
        // Here a loading theme disables the button for each product type, not just for books as in
        // the row above.
        b.actionState = theme ? ActionState::Disabled : ActionState::Enabled;
        b.updateShown = true;
        b.updateImage = b.role;
        b.launchFill = EnabledGrey;
        b.titleOpaque = true;
    }
    return b;
}

QString valueText(const QVariant &value)
{
    if (isAbsent(value))
        return QStringLiteral("(null)");
    return TextForm::of(value);
}

qint64 wholeNumber(const QString &text)
{
    return TextForm::leadingInt(text);
}

// Takes the number at the start and ignores what follows, since toFloat() would reject the whole
// text: "45.68 %" gives 45.68. Text without a leading number, including "(null)", gives 0.
float fractionalNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toFloat() : 0.0f;
}

std::optional<QVariantMap> bookReadRecord(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant data = answer.toMap().value(QStringLiteral("data"));
    QVariantList entries;
    if (data.typeId() == QMetaType::QVariantMap) {
        const QVariant info = data.toMap().value(QStringLiteral("productInfo"));
        if (info.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        entries = info.toList();
    } else if (data.typeId() == QMetaType::QVariantList) {
        // An element that is no object adds an empty entry instead of being skipped. The last
        // element therefore decides: if it is malformed the result is none, not an older record.
        for (const QVariant &element : data.toList())
            entries << (element.typeId() == QMetaType::QVariantMap ? element.toMap().value(QStringLiteral("productInfo")) : QVariant());
    } else {
        return std::nullopt;
    }
    if (entries.isEmpty() || entries.last().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return entries.last().toMap();
}

// Looks only at the last "data" entry and does not fall back to an earlier one when that entry is
// malformed.
std::optional<QVariantMap> annotationRecord(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant data = answer.toMap().value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantList || data.toList().isEmpty())
        return std::nullopt;
    const QVariant last = data.toList().last();
    if (last.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant info = last.toMap().value(QStringLiteral("productInfo"));
    if (info.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return info.toMap();
}

// An answer that is no map converts to an empty one, so a wrong shape ends as 0, which callers
// treat as an error because it is not 200.
qint64 statusCode(const QVariant &answer)
{
    const QVariant status = answer.toMap().value(QStringLiteral("status"));
    if (status.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant code = status.toMap().value(QStringLiteral("code"));
    return isAbsent(code) ? 0 : ServiceCode::read(code);
}

ReadProgress readProgress(const QVariantMap &record)
{
    const QString pages = valueText(record.value(QStringLiteral("totalpages")));
    QString read = valueText(record.value(QStringLiteral("totalpagesread")));
    if (!isStringValid(read))
        read = QStringLiteral("0");
    const QString percent = valueText(record.value(QStringLiteral("percentcompletion")));
    ReadProgress progress;
    // Rejects a record with no pages or with more pages read than exist. With 200 pages, 91 read
    // and "45.68" the record is valid, with 45 as whole percent and 45.68 as percent.
    progress.valid = isStringValid(pages) && isStringValid(percent) && wholeNumber(pages) >= wholeNumber(read)
        && wholeNumber(pages) > 0;
    progress.wholePercent = wholeNumber(percent);
    progress.percent = fractionalNumber(percent);
    return progress;
}

QList<AnalyticsTile> analyticsTiles(const QVariantMap &counts, bool *hasData)
{
    const auto text = [&counts](const char *key) { return valueText(counts.value(QString::fromLatin1(key))); };
    const QString sticky = text("stickynotecount");
    const QString tab = text("tabnotecount");
    // Sticky and tab notes share one tile: 2 and 3 give "5". A sum below 1 becomes an empty text.
    qint64 notes = 0;
    if (isStringValid(sticky))
        notes += wholeNumber(sticky);
    if (isStringValid(tab))
        notes += wholeNumber(tab);
    const QString notesText = notes >= 1 ? QString::number(notes) : QString();

    const QList<AnalyticsTile> shown{{QStringLiteral("ID_BOOKMARKS"), text("bookmarkcount"), QStringLiteral("bookmark")},
                                     {QStringLiteral("ID_HIGHLIGHTS"), text("highlightcount"), QStringLiteral("highlight")},
                                     {QStringLiteral("ID_NOTES"), notesText, QStringLiteral("notes")}};
    QList<AnalyticsTile> tiles;
    bool any = false;
    // The loop works on copies, and a missing count is replaced by "0" only after it was tested,
    // so the filler does not set the flag. All three tiles are returned even when no count was
    // there.
    for (AnalyticsTile tile : shown) {
        if (isStringValid(tile.stats))
            any = true;
        else
            tile.stats = QStringLiteral("0");
        tiles << tile;
    }
    if (hasData)
        *hasData = any;
    return tiles;
}

Layout layoutFor(const LayoutInput &in)
{
    Layout out;
    // Cuts after each step so that edges fall on whole units. With a 200 panel the first edge is
    // 10 + 15 + 200 = 225; a description of 40.6 then gives 280.6, cut to 280.
    const auto cut = [](double v) { return std::trunc(v); };
    double y = 10;
    y = cut(y + 15 + in.panelHeight);
    out.descriptionBottom = y;
    // An absent description adds neither height nor its 15 gap, so the progress edge equals the
    // description edge.
    if (in.descriptionHeight != 0)
        y = cut(y + in.descriptionHeight + 15);
    out.progressBottom = y;
    if (in.progressShown)
        y = cut(y + in.progressHeight);
    out.launchBottom = y;
    // Sits level with the launch box and 15 past the button: a box at x 20 with a button 150 wide
    // puts it at 185.
    out.archive = QRectF(in.launchBox.x() + in.launchButtonWidth + 15, y, in.archiveWidth, in.launchBox.height());
    y = cut(y + 15 + in.launchBox.height());
    out.authorBottom = y;
    y = cut(y + in.authorHeight);
    out.titleBottom = y;
    y = cut(y + in.titleHeight + 20);
    out.columnHeight = y;
    // Places the column at the top of the content area. It turns negative when the column is
    // taller than the content.
    out.columnBottom = in.contentHeight - y;
    return out;
}

} // namespace ProductDetail
