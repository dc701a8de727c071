/*
 * Turns a shelf record and a TileContext into a TileLook, which says how one tile is drawn and
 * what its buttons do. tileStateFor() returns early for folders; a product gets common defaults,
 * one of five states, then its title, frames and message. The order matters, as later steps
 * overwrite earlier ones. The apply functions change a given look in place, and some read its tag
 * or title, which must be set by then.
 */
#include "library/TileState.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "downloads/BookshelfDownloads.h"
#include "library/TileGeometry.h"
#include "productdb/TextForm.h"
#include "shelf/BookshelfManager.h"
#include "util/RecordHelpers.h"

#include <QRegularExpression>

namespace {

const QString kDownload = QStringLiteral("download");
const QString kPauseDownload = QStringLiteral("pause_download");
const QString kArchive = QStringLiteral("archive");

bool isOneOf(const QString &text, std::initializer_list<const char *> values)
{
    for (const char *value : values) {
        if (text.compare(QLatin1String(value), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool themeDownloading(const QVariantMap &record, const TileContext &context)
{
    const QVariant theme = record.value(QStringLiteral("readerThemeId"));
    if (!theme.isValid() || theme.isNull())
        return false;
    return context.themesDownloading.contains(TextForm::of(theme));
}

// The external-tool and web-launch tiles: their own button in place of the
// download and info buttons.
void hideDownloadButton(TileLook &look)
{
    look.downloadButtonHidden = true;
    look.downloadImage = kArchive;
    look.stateWord = kArchive;
    look.infoButtonHidden = true;
}

QVariantMap messageEntry(const QVariantMap &messages, const QString &productID)
{
    return messages.value(productID).toMap();
}

} // namespace

// Collects the settings and the shelf's shared state for one product. folderBrowser is not filled
// in here.
TileContext TileContext::current(const QString &productID)
{
    TileContext context;
    context.productID = productID;
    context.myResourcesVisible = TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"));
    context.hideTitleAndAuthor =
        TavrixManager::boolValue(TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo")));
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    context.themesDownloading = shelf->arrReaderThemesDownloading();
    context.preprocessingMessages = shelf->dicPreprocessingMessage();
    context.unpackStopped = BookshelfDownloads::isUnpackStopped(productID);
    return context;
}

// Each flag has its own bit, 0 to 14 so far, and a new one needs the next. Fields left out, such
// as stateWord and updateImage, can only cause collisions, but a field that equality ignores must
// not be added: equal looks have to hash alike.
size_t qHash(const TileLook &look, size_t seed)
{
    const uint flags = uint(look.titleHidden) | uint(look.authorHidden) << 1 | uint(look.downloadButtonHidden) << 2
        | uint(look.downloadButtonEnabled) << 3 | uint(look.updateButtonHidden) << 4 | uint(look.ringHidden) << 5
        | uint(look.maskHidden) << 6 | uint(look.spinner) << 7 | uint(look.externalButtonHidden) << 8
        | uint(look.launchButtonHidden) << 9 | uint(look.infoButtonHidden) << 10 | uint(look.optionsBandHidden) << 11
        | uint(look.messageHidden) << 12 | uint(look.dots) << 13 | uint(look.frames.infoBandHidden) << 14;
    return qHashMulti(seed, look.tag, look.title, look.author, look.downloadImage, look.message, int(look.kind),
                      int(look.state), flags, look.ringValue);
}

QString recordText(const QVariantMap &record, const QString &key)
{
    return TextForm::of(record.value(key));
}

bool recordFlag(const QVariantMap &record, const QString &key)
{
    return TextForm::readsAsTrue(record.value(key));
}

double leadingNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

// Three cases: -1 hides the ring and offers the download, 0 to 1 shows the ring at that value, and
// anything else counts as finished and shows the archive image. So "0.45" on a running download
// gives a ring at 0.45 with the pause image. Text with no leading number reads as 0 and shows an
// empty ring.
void applyProgressBar(TileLook &look, const QVariantMap &record)
{
    const float p = float(leadingNumber(recordText(record, QStringLiteral("productProgess"))));
    const bool downloading = recordFlag(record, QStringLiteral("isProductDownloading"));
    if (p == -1.0f) {
        look.ringHidden = true;
        look.maskHidden = true;
        look.downloadImage = kDownload;
    } else if (p >= 0.0f && p <= 1.0f) {
        look.ringHidden = false;
        look.ringValue = p;
        look.maskHidden = false;
        look.downloadImage = downloading ? kPauseDownload : kDownload;
    } else {
        look.ringHidden = true;
        look.maskHidden = true;
        look.downloadImage = kArchive;
        look.downloadButtonHidden = false;
    }
}

// The message takes the place of mask and spinner. The dots run if the caller asks or if the
// product's own entry says so; that entry is found by the look's tag.
void applyShowMessage(TileLook &look, const QString &message, bool animate, const QVariantMap &preprocessingMessages)
{
    look.messageHidden = false;
    look.maskHidden = true;
    look.message = message;
    look.spinner = false;
    look.dots = animate
        || TextForm::readsAsTrue(messageEntry(preprocessingMessages, look.tag).value(QStringLiteral("shouldAnimate")));
}

// Leaves the panel as it is while the product still has a message text, so a waiting message is
// not taken away.
void applyHideMessage(TileLook &look, const QVariantMap &preprocessingMessages)
{
    if (isStringValid(messageEntry(preprocessingMessages, look.tag).value(QStringLiteral("message"))))
        return;
    look.messageHidden = true;
}

// Only downloaded products of type ebook or ePub get messages. The product's own message wins over
// the stage 6 text for a loading reader theme, and without either the panel is hidden.
void applyMessageStep(TileLook &look, const QVariantMap &record, const TileContext &context)
{
    const bool downloaded = recordFlag(record, QStringLiteral("isProductDownloaded"));
    const QString type = recordText(record, QStringLiteral("productType"));
    if (!downloaded || (type != QLatin1String("ebook") && type != QLatin1String("ePub"))) {
        applyHideMessage(look, context.preprocessingMessages);
        return;
    }
    const QString stage6 = CustomLocalizedString(QStringLiteral("ID_PREPROCESSING_MESSAGE_STAGE6"));
    const bool theme = themeDownloading(record, context);
    if (context.preprocessingMessages.contains(context.productID)) {
        const QVariant message = messageEntry(context.preprocessingMessages, context.productID).value(QStringLiteral("message"));
        if (isStringValid(message))
            applyShowMessage(look, message.toString(), false, context.preprocessingMessages);
        else if (theme)
            applyShowMessage(look, stage6, true, context.preprocessingMessages);
        else
            applyHideMessage(look, context.preprocessingMessages);
        return;
    }
    if (theme)
        applyShowMessage(look, stage6, true, context.preprocessingMessages);
    else
        applyHideMessage(look, context.preprocessingMessages);
}

// Turns on the spinner for products and leaves the mask as it is; a record with any text under
// "folder" is skipped.
void applyRemoveMaskImage(TileLook &look, const QVariantMap &record)
{
    if (!record.value(QStringLiteral("folder")).toString().isEmpty())
        return;
    look.spinner = true;
}

// Puts the ring, mask and button back to what the downloaded flag says. The state word follows the
// image, so the next press does what the button shows.
void applyDownloadReset(TileLook &look, const QVariantMap &record)
{
    look.spinner = false;
    const bool downloaded = recordFlag(record, QStringLiteral("isProductDownloaded"));
    look.ringHidden = downloaded;
    look.maskHidden = downloaded;
    look.downloadImage = downloaded ? kArchive : kDownload;
    look.stateWord = look.downloadImage;
}

void applyCellFrame(TileLook &look, bool hideTitleAndAuthor)
{
    look.frames = TileGeometry::cellFrames(TileGeometry::tileSize(hideTitleAndAuthor).height(), hideTitleAndAuthor,
                                           look.title);
}

TileLook tileStateFor(const QVariantMap &record, const TileContext &context)
{
    TileLook look;
    look.tag = context.productID;

    if (record.value(QStringLiteral("folder")).toString() == QLatin1String("true") && context.myResourcesVisible) {
        look.kind = TileKind::Folder;
        look.state = TileStateKind::Folder;
        look.titleHidden = context.hideTitleAndAuthor;
        look.title = recordText(record, QStringLiteral("title"));
        look.downloadButtonHidden = true;
        look.infoButtonHidden = true;
        return look;
    }

    const bool downloaded = recordFlag(record, QStringLiteral("isProductDownloaded"));
    // A missing "isProductExtracted" counts as unpacked.
    const QVariant extractedValue = record.value(QStringLiteral("isProductExtracted"));
    // A value that is present must read "true", in upper or lower case; "1" or an empty text means
    // still packed.
    const bool extracted = !extractedValue.isValid()
        || extractedValue.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const QString contentVersion = recordText(record, QStringLiteral("ContentVersion"));
    const QString newContentVersion = recordText(record, QStringLiteral("NewContentVersion"));
    const bool forceUpdate = recordFlag(record, QStringLiteral("ForceUpdate"));
    const QString toolType = recordText(record, QStringLiteral("launchToolType"));
    const QString productType = recordText(record, QStringLiteral("productType"));
    const QString title = recordText(record, QStringLiteral("title"));
    const QString author = recordText(record, QStringLiteral("author"));
    const int availableToTeachers = TextForm::intValue(record.value(QStringLiteral("isAvlToTeachers")));

    // Common set-up.
    look.downloadButtonEnabled = false;
    look.externalButtonHidden = true;
    look.launchButtonHidden = true;
    look.infoButtonHidden = false;
    look.optionsBandHidden = false;
    look.messageHidden = true;
    look.spinner = false;

    // These two texts count as no author, so the line does not read as if it were by "null".
    if (author.isEmpty() || author == QLatin1String("(null)") || author == QLatin1String("null")) {
        look.authorHidden = true;
    } else {
        look.authorHidden = false;
        look.author = CustomLocalizedString(QStringLiteral("ID_STRING_BY_AUTHOR_NAME")) + u' ' + author;
    }

    if (downloaded) {
        look.updateButtonHidden = true;
        look.ringHidden = true;
        look.maskHidden = true;
    }
    const bool theme = themeDownloading(record, context);
    // Tested first, so an external tool or link that is not unpacked yet shows as unpacking. A
    // stopped unpacking keeps the mask but loses the spinner.
    if (downloaded && !extracted) {
        look.state = TileStateKind::Unpacking;
        look.downloadImage = kArchive;
        look.stateWord = kArchive;
        look.downloadButtonEnabled = false;
        look.maskHidden = false;
        look.spinner = !context.unpackStopped;
    } else if (downloaded && isOneOf(productType, {"EXT_RESOURCE", "External Resources"})) {
        look.state = TileStateKind::ExternalTool;
        hideDownloadButton(look);
        look.externalButtonHidden = false;
        look.externalTitle = CustomLocalizedString(toolType == QLatin1String("KRTX") ? QStringLiteral("ID_LABEL_KRTX_SETUP_TEXT")
                                                                                    : QStringLiteral("ID_LABEL_KRT_SETUP_TEXT"));
    } else if (downloaded && isOneOf(productType, {"link", "LTI_TOOL"})) {
        look.state = TileStateKind::WebLaunch;
        hideDownloadButton(look);
        look.launchButtonHidden = false;
    } else if (downloaded) {
        look.state = TileStateKind::Downloaded;
        look.downloadButtonHidden = false;
        look.downloadImage = kArchive;
        look.stateWord = kArchive;
        look.downloadButtonEnabled = !theme;
        // Any difference between two valid versions counts, whichever is higher: "3" against "4"
        // is an update, and so is "4" against "3".
        const bool update = isStringValid(contentVersion) && isStringValid(newContentVersion)
            && contentVersion != newContentVersion;
        if (update) {
            look.updateButtonHidden = false;
            look.updateImage = forceUpdate ? QStringLiteral("force_update") : QStringLiteral("optional_update");
        }
        // The library window masks a tile for any update, the folder browser only for a forced
        // one, and both for a loading theme. With no theme loading, an optional update from "3" to
        // "4" thus leaves the tile unmasked in the folder browser only.
        look.maskHidden = !((context.folderBrowser ? update && forceUpdate : update) || theme);
        look.spinner = theme;
    } else {
        look.state = TileStateKind::NotDownloaded;
        look.downloadButtonHidden = false;
        look.downloadImage = kDownload;
        look.stateWord = kDownload;
        look.downloadButtonEnabled = true;
        look.updateButtonHidden = true;
        const double progress = leadingNumber(recordText(record, QStringLiteral("productProgess")));
        look.ringHidden = progress == -1.0;
        look.maskHidden = true;
        look.spinner = false;
        // Has the last word on ring, mask and image, so it must come after the defaults above.
        // With a progress of 0.45 it shows the mask that was just hidden.
        applyProgressBar(look, record);
    }

    // Set before the frames, as the title's measured height decides where the author line goes.
    look.title = isStringValid(title) ? title : QString();
    applyCellFrame(look, context.hideTitleAndAuthor);
    // Comes after the states because a message hides the mask and spinner they have set.
    if (availableToTeachers != 2 && !context.folderBrowser)
        applyMessageStep(look, record, context);
    return look;
}
