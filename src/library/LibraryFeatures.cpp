// The library window's tenant feature switches, resource tabs and
// no-content message.
#include "library/LibraryViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "library/LibraryGridView.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

bool on(const char *feature)
{
    // The keys are passed on exactly as spelled at the call sites, "FiltersVisibilty" and
    // "RecentSortVisibilty" included, so a changed spelling asks for another feature.
    return TenantSettingsManager::isFeatureAvailable(QString::fromLatin1(feature));
}

// The two looks swap the same pair of colours: white on the accent when selected, the accent on
// white when not. The accent is written twice, in the style sheet and as the title's QColor, and
// both have to change together.
void setTabLook(QPushButton *tab, bool selected)
{
    const QString accent = QStringLiteral("rgb(65, 122, 153)");
    // The padding keeps the title off the tab's edges (the tabs widen to it).
    tab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 0 12px; }")
                           .arg(selected ? accent : QStringLiteral("white"), selected ? QStringLiteral("white") : accent));
    Utility::setButtonTitleTextColor(selected ? QColor(Qt::white) : QColor(65, 122, 153), tab,
                                     Fonts::font(QStringLiteral("SFUIText-Medium"), 15));
}

} // namespace

// Runs again on each feature update, so every control is set in both directions, shown as well as
// hidden.
void LibraryViewController::featureConfigurations()
{
    const bool student = Utility::isUserTypeStudent();
    btnFilterProducts->setHidden(!on("FiltersVisibilty"));

    const bool sortAllowed = student ? on("StudentSortByVisibility") : on("TeacherSortByVisibility");
    if (sortAllowed) {
        const bool recent = on("RecentSortVisibilty");
        const bool order = on("ProductOrderSortVisibilty");
        const bool title = on("TitleSortVisibilty");
        // A choice needs at least two options: title and recent give 1 + 0 + 1 = 2 and show the
        // box, title alone gives 1 and hides it, though its single entry still becomes the default
        // sort below.
        m_sortShown = int(recent) + int(order) + int(title) > 1;
        // Emptied first, or a second run would list each option twice. The order of adding decides
        // the default, as the first entry is taken.
        btnSortOptionsLibraryProducts->clear();
        if (title)
            btnSortOptionsLibraryProducts->addItem(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE")));
        if (order)
            btnSortOptionsLibraryProducts->addItem(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_THEME")));
        if (recent)
            btnSortOptionsLibraryProducts->addItem(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_RECENT")));
        // A set index does not emit activated(), so btnSortByProductsPressed() does not run and
        // the sort type is handed to the shelf directly.
        btnSortOptionsLibraryProducts->setCurrentIndex(btnSortOptionsLibraryProducts->count() > 0 ? 0 : -1);
        BookshelfManager::singletonInstance()->setBookShelfDataDefaultSortType(
            btnSortOptionsLibraryProducts->count() > 0 ? btnSortOptionsLibraryProducts->itemText(0) : QString());
    } else {
        m_sortShown = false;
    }
    btnSortOptionsLibraryProducts->setHidden(!m_sortShown);
    labelSortByProducts->setHidden(!m_sortShown);
    searchBox->setHidden(!on("SearchVisibilty"));

    if (student && on("MyResourcesVisibility")) {
        boxContentOptions->show();
        // The window may be gone when the delay ends; the guard is then null and the call is
        // dropped.
        QPointer<LibraryViewController> guard(this);
        Scheduler::shared().after(TabLookDelayMs, [guard] {
            if (guard)
                guard->manageSelectionDeselectionstateofResourceType();
        });
    } else {
        boxContentOptions->hide();
    }
    layoutSubHeader();
    layoutContent();
}

void LibraryViewController::manageSelectionDeselectionstateofResourceType()
{
    const quint64 type = BookshelfManager::singletonInstance()->selectedResourceType();
    // For other types both tabs keep the look they have.
    if (type != 0 && type != 2)
        return;
    setTabLook(btnClassResources, type == 0);
    setTabLook(btnSharedResources, type == 2);
    layoutContent(); // the tabs' titles took their font
}

void LibraryViewController::reloadViewsOnFeatureUpdate()
{
    featureConfigurations();
    m_isHeaderUpdated = false;
    headerBar->updateHeaderBarOptions();
}

void LibraryViewController::displayContentMessage(bool show)
{
    QPointer<LibraryViewController> guard(this);
    DispatchQueue::main().async([guard, show] {
        if (!guard)
            return;
        // The sync state is read when the queued block runs, not when the message was asked for;
        // while a sync runs, the label is hidden even for `show`.
        guard->labelNoContentAvailable->setVisible(show && !TavrixManager::singletonInstance()->isSynchingInProgress());
    });
}
