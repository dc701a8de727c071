/*
 * Turns clicks on filter options into the three selection records of the state store, and looks up
 * the categories and options those records point at. A change of one option or one category runs
 * in two steps: select or deselect edits the key map and the order list together, then syncValues
 * rebuilds the category's query values from what is still selected. Code that edits the first two
 * records must call syncValues afterwards, or the query values no longer match the selections. The
 * lookups give an empty map for a row outside the stored filter record.
 */
#include "library/filters/FilterSelections.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/FilterServices.h"
#include "shelf/BookshelfManager.h"
#include "app/Utility.h"

namespace FilterSelections {

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QVariantList pair(qint64 categoryRow, qint64 optionRow)
{
    return QVariantList{categoryRow, optionRow};
}

QVariantList options(const QVariantMap &category)
{
    return category.value(QStringLiteral("filterList")).toList();
}

QString categoryId(const QVariantMap &category)
{
    return category.value(QStringLiteral("id")).toString();
}

// Makes the category's value list the values of its options still selected:
// values already listed keep their places, new ones follow in the order of
// selection, and a value goes only when no selected option carries it.
void syncValues(const QString &id)
{
    const QVariantMap selections = store()->dicFilterSelectionInfo();
    QStringList needed;
    for (const QVariant &key : store()->arrFilterSelectionOrder()) {
        const QVariantList rows = selections.value(key.toString()).toList();
        // Passes over keys of other categories and keys without a two-number entry.
        if (rows.size() != 2 || categoryId(category(rows.at(0).toLongLong())) != id)
            continue;
        // Selected options may share a value: with ranges "1,2" and "2,3" needed holds '1', '2'
        // and '3'. After the first option is deselected '2' stays, because the second still
        // carries it.
        for (const QString &value : quotedValues(option(rows.at(0).toLongLong(), rows.at(1).toLongLong()).value(QStringLiteral("range")).toString())) {
            if (!needed.contains(value))
                needed << value;
        }
    }
    store()->updateDicFilterForSQLQuery([&](QVariantMap &query) {
        QStringList list;
        for (const QVariant &value : query.value(id).toList()) {
            if (needed.contains(value.toString()) && !list.contains(value.toString()))
                list << value.toString();
        }
        for (const QString &value : std::as_const(needed)) {
            if (!list.contains(value))
                list << value;
        }
        // With nothing left the category's entry goes, so no empty list stays behind.
        if (list.isEmpty())
            query.remove(id);
        else
            query.insert(id, list);
    });
}

void select(qint64 categoryRow, qint64 optionRow)
{
    const QString key = selectionKey(categoryRow, optionRow);
    // A second append would put the key twice in the order list, while the map can hold it only
    // once.
    if (store()->dicFilterSelectionInfo().contains(key))
        return;
    store()->updateDicFilterSelectionInfo([&](QVariantMap &info) { info.insert(key, pair(categoryRow, optionRow)); });
    store()->updateArrFilterSelectionOrder([&](QVariantList &order) { order.append(key); });
}

void deselect(const QString &key)
{
    // A key in neither record does no harm here; deselectAll relies on that for options that were
    // not selected.
    store()->updateDicFilterSelectionInfo([&](QVariantMap &info) { info.remove(key); });
    store()->updateArrFilterSelectionOrder([&](QVariantList &order) { order.removeAll(key); });
}

} // namespace

QString selectionKey(qint64 categoryRow, qint64 optionRow)
{
    // Each sum has its own run of numbers, and the option row is the place in it: (1, 2) gives 3 *
    // 4 / 2 + 2 = 8, (2, 1) gives 6 + 1 = 7. This holds for rows of zero or more.
    const qint64 sum = categoryRow + optionRow;
    return QString::number(sum * (sum + 1) / 2 + optionRow);
}

QStringList quotedValues(const QString &range)
{
    QStringList values;
    // split keeps blanks and empty parts: "1, 2" gives '1' and ' 2', and an empty range gives one
    // value of two bare quotes.
    for (const QString &value : range.split(u','))
        values << u'\'' + value + u'\'';
    return values;
}

QVariantList categories()
{
    return store()->dicFilterInfo().value(QStringLiteral("userAccSrvRes")).toMap().value(QStringLiteral("contentFilter")).toList();
}

QVariantMap category(qint64 categoryRow)
{
    const QVariantList list = categories();
    return categoryRow >= 0 && categoryRow < list.size() ? list.at(categoryRow).toMap() : QVariantMap();
}

QVariantMap option(qint64 categoryRow, qint64 optionRow)
{
    const QVariantList list = options(category(categoryRow));
    return optionRow >= 0 && optionRow < list.size() ? list.at(optionRow).toMap() : QVariantMap();
}

bool isResourcesCategory(const QVariantMap &category)
{
    return categoryId(category) == QLatin1String(ResourcesCategoryId);
}

int resourceTypeOfOption(const QVariantMap &option)
{
    // The place in this list is the resource type clickOption hands to the bookshelf, so the order
    // of the ids must stay.
    static const QStringList ids{QStringLiteral("Class Resources"), QStringLiteral("Teacher Resources"), QStringLiteral("My Resources")};
    return int(ids.indexOf(option.value(QStringLiteral("id")).toString()));
}

bool isSelected(qint64 categoryRow, qint64 optionRow)
{
    return store()->dicFilterSelectionInfo().contains(selectionKey(categoryRow, optionRow));
}

QString downloadOptionText(const QString &name)
{
    if (name.compare(QLatin1String("Downloaded"), Qt::CaseInsensitive) == 0)
        return CustomLocalizedString(QStringLiteral("ID_DOWNLOAD_FILTER_DOWNLOADED_TEXT"));
    if (name.compare(QLatin1String("Pending Download"), Qt::CaseInsensitive) == 0)
        return CustomLocalizedString(QStringLiteral("ID_DOWNLOAD_FILTER_PENDING_DOWNLOAD_TEXT"));
    return QString();
}

QString categoryTitle(const QVariantMap &category)
{
    const QString key = FilterServices::localCategoryTitleKey(categoryId(category));
    if (!key.isNull())
        return CustomLocalizedString(key);
    const QString title = category.value(QStringLiteral("title")).toString();
    if (title.compare(QLatin1String("Download Status"), Qt::CaseInsensitive) == 0)
        return CustomLocalizedString(QStringLiteral("ID_DOWNLOAD_FILTER_TITLE_TEXT"));
    return title;
}

QString optionText(const QVariantMap &category, const QVariantMap &option)
{
    const QString key = FilterServices::localOptionNameKey(categoryId(category), option.value(QStringLiteral("id")).toString());
    if (!key.isNull())
        return CustomLocalizedString(key);
    return downloadOptionText(option.value(QStringLiteral("name")).toString());
}

void clickOption(qint64 categoryRow, qint64 optionRow)
{
    const QVariantMap picked = category(categoryRow);
    if (option(categoryRow, optionRow).isEmpty())
        return;
    if (isResourcesCategory(picked) && Utility::isUserTypeTeacher()) {
        const int type = resourceTypeOfOption(option(categoryRow, optionRow));
        const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
        // An option with none of the three ids gives -1, tested first because the cast would make
        // it a huge type number. A type already chosen is not set again.
        if (type >= 0 && shelf->selectedResourceType() != quint64(type))
            shelf->setSelectedResourceType(quint64(type));
        return;
    }
    const QString key = selectionKey(categoryRow, optionRow);
    if (store()->dicFilterSelectionInfo().contains(key))
        deselect(key);
    else
        select(categoryRow, optionRow);
    syncValues(categoryId(picked));
}

void selectAll(qint64 categoryRow)
{
    const QVariantMap picked = category(categoryRow);
    // Options already selected keep their place in the order. The query values are rebuilt once,
    // after the loop.
    for (qint64 o = 0; o < options(picked).size(); ++o)
        select(categoryRow, o);
    syncValues(categoryId(picked));
}

void deselectAll(qint64 categoryRow)
{
    const QVariantMap picked = category(categoryRow);
    for (qint64 o = 0; o < options(picked).size(); ++o)
        deselect(selectionKey(categoryRow, o));
    syncValues(categoryId(picked));
}

void removeSelection(const QString &key)
{
    // Read before deselect, which removes the entry that tells whose query values to rebuild.
    const QVariantList rows = store()->dicFilterSelectionInfo().value(key).toList();
    deselect(key);
    if (rows.size() == 2)
        syncValues(categoryId(category(rows.at(0).toLongLong())));
}

void clearAll()
{
    store()->setDicFilterSelectionInfo({});
    store()->setArrFilterSelectionOrder({});
    store()->setDicFilterForSQLQuery({});
}

} // namespace FilterSelections
