#pragma once

// The filter record the filter tests share: built by the filter service from
// a tenant answer with a grade and a subjects category, for a teacher with
// all three resource kinds, so its rows are
//   0 Resources (Class, Teacher, My)
//   1 grade     (Grade 1 "1", Grades 1-2 "1,2", Grade 3 "3")
//   2 subjects  (Science, Math)
//   3 DownloadStatus (Downloaded "true", PendingDownload "false")

#include "LibraryFixture.h"

#include "library/filters/FilterSelections.h"
#include "server/FilterServices.h"
#include "wiring/MainStoryboard.h"

namespace librarytest {

inline QVariantMap filterOption(const QString &id, const QString &name, const QString &range)
{
    return QVariantMap{{"id", id}, {"name", name}, {"range", range}};
}

inline QVariantList demoServerCategories()
{
    return QVariantList{
        QVariantMap{{"id", "grade"},
                    {"title", "Grade"},
                    {"filterList", QVariantList{filterOption("g1", "Grade 1", "1"), filterOption("g12", "Grades 1-2", "1,2"),
                                                filterOption("g3", "Grade 3", "3")}}},
        QVariantMap{{"id", "subjects"},
                    {"title", "Subjects"},
                    {"filterList", QVariantList{filterOption("sci", "Science", "Science"), filterOption("math", "Math", "Math")}}},
    };
}

// Builds and stores the record for a teacher in the selected language, then
// leaves the user type as given.
inline void storeDemoFilterRecord(const QString &userType = QStringLiteral("TEACHER"), const QVariantList &server = demoServerCategories(),
                                  const QStringList &resourceKinds = {"ClassResourcesVisibility", "TeacherResourcesVisibility",
                                                                      "MyResourcesVisibility"})
{
    setUserType(QStringLiteral("TEACHER"));
    setFeatures(resourceKinds + QStringList{"FiltersVisibilty"});
    const QVariantMap answer{{"userAccSrvRes", QVariantMap{{"code", 200}, {"contentFilter", server}}}};
    store()->setDicFilterInfo(FilterServices::addProductDownloadFilterData(answer));
    setUserType(userType);
}

inline void clearSelections()
{
    FilterSelections::clearAll();
}

// Screens made from the storyboard, as the program makes them.
inline void useMainStoryboard()
{
    AppDelegate::sharedDelegate()->setMainStoryboard(MainStoryboard::load());
}

// Runs the deferred layout steps and reloads that are due.
inline void runDeferred(qint64 ms = 250)
{
    Scheduler::shared().advance(ms);
    drain();
}

// Counts the filter updates asked of it.
class CountingFilterDelegate : public FilterMenuViewControllerDelegate, public FilterScrollerViewDelegate
{
public:
    void updateFilters() override { ++updates; }
    int updates = 0;
};

} // namespace librarytest
