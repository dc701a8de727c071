#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The library's filter selections, kept by the state store in three records:
// dicFilterSelectionInfo (selection key -> [category row, option row]),
// arrFilterSelectionOrder (the keys in the order chosen) and
// dicFilterForSQLQuery (category id -> the quoted values of its selected
// options, which the bookshelf query reads). These functions are the only
// writers apart from sign-out and the library resync. Main thread.
namespace FilterSelections {

// Ids of the local "Resources" category and its options.
inline constexpr const char *ResourcesCategoryId = "Resources";

// The key of an option: a pairing of (category row, option row) that gives
// every pair its own whole number, as decimal text.
QString selectionKey(qint64 categoryRow, qint64 optionRow);

// The quoted values of a range: "1,2" gives '1' and '2'. The quotes stay on
// the values; the product database takes them off and binds the values.
QStringList quotedValues(const QString &range);

// The categories of the stored filter record ("userAccSrvRes"/"contentFilter").
QVariantList categories();
QVariantMap category(qint64 categoryRow);
QVariantMap option(qint64 categoryRow, qint64 optionRow);

// Whether a category is the local Resources category, and which resource
// type (0 class, 1 teacher, 2 my resources; -1 none) an option of it stands
// for. Both go by the ids the filter record gives them, never by their
// shown texts, which follow the language.
bool isResourcesCategory(const QVariantMap &category);
int resourceTypeOfOption(const QVariantMap &option);

bool isSelected(qint64 categoryRow, qint64 optionRow);

// The language's words for the download options' names "Downloaded" and
// "Pending Download" (any letter case); a null string for other names.
QString downloadOptionText(const QString &name);

// What the panel and the chips show: the current language's words for the
// local categories, found by their ids whatever language built the record,
// else by the English names above, compared as they stand (a chip compares
// its name without the blanks around it). A tenant's title comes as it is;
// for a tenant's option optionText is null (the caller shows its stored name).
QString categoryTitle(const QVariantMap &category);
QString optionText(const QVariantMap &category, const QVariantMap &option);

// A click on an option. For a teacher in the Resources category it picks
// the bookshelf's resource type and leaves the records alone; otherwise it
// toggles the option's selection.
void clickOption(qint64 categoryRow, qint64 optionRow);
// Selects, or deselects, every option of a category; the options of other
// categories keep their selections and order.
void selectAll(qint64 categoryRow);
void deselectAll(qint64 categoryRow);
// Removes one selection by its key (a chip's cross). A key with no entry
// only leaves the order list.
void removeSelection(const QString &key);
// Empties the three records.
void clearAll();

} // namespace FilterSelections
