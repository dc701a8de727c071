#include "library/GridPopulation.h"

#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "shelf/BookshelfManager.h"
#include "util/SafePath.h"

namespace GridPopulation {

Input snapshot(const QStringList &productIDs)
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    Input input;
    input.productIDs = productIDs;
    input.records = shelf->bookShelfProductsData();
    input.onDisplay = shelf->dicDataOnDisplay();
    input.myResourcesVisible = TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"));
    input.dataFolder = TavrixManager::singletonInstance()->dataDownloadPath();
    return input;
}

Result build(const Input &input)
{
    Result result;
    result.entries.reserve(input.productIDs.size());
    const QString gridImageKey = QStringLiteral("gridImage");
    for (const QString &productID : input.productIDs) {
        const QVariantMap record = input.records.value(productID).toMap();
        if (record.value(QStringLiteral("folder")).toString() == QLatin1String("true") && input.myResourcesVisible) {
            const GridImage folder = GridImage::folder();
            result.entries.append({productID, folder});
            result.newOnDisplay.insert(productID, QVariantMap{{gridImageKey, QVariant::fromValue(folder)},
                                                              {QStringLiteral("listImage"), QVariant::fromValue(folder)}});
            continue;
        }
        const QVariant cached = input.onDisplay.value(productID).toMap().value(gridImageKey);
        if (cached.canConvert<GridImage>()) {
            const GridImage image = cached.value<GridImage>();
            if (!image.isNull() && !GridImage::isKnownBroken(image.path())) {
                result.entries.append({productID, image});
                continue;
            }
            result.droppedOnDisplay << productID;
        }
        // An id that cannot be a file name has no thumbnail, so no tile.
        const QString path = SafePath::childPath(input.dataFolder, productID + QStringLiteral("_GRID_THUMBNAIL.png"));
        if (path.isEmpty())
            continue;
        const GridImage image = GridImage::fromFile(path);
        if (image.isNull())
            continue;
        result.entries.append({productID, image});
        result.newOnDisplay.insert(productID, QVariantMap{{gridImageKey, QVariant::fromValue(image)}});
    }
    return result;
}

void storeOnDisplay(const Result &result)
{
    if (result.newOnDisplay.isEmpty() && result.droppedOnDisplay.isEmpty())
        return;
    BookshelfManager::singletonInstance()->updateDicDataOnDisplay([result](QVariantMap &onDisplay) {
        for (const QString &productID : result.droppedOnDisplay)
            onDisplay.remove(productID);
        for (auto it = result.newOnDisplay.cbegin(); it != result.newOnDisplay.cend(); ++it)
            onDisplay.insert(it.key(), it.value());
    });
}

} // namespace GridPopulation
