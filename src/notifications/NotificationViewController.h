#pragma once

#include "notifications/NotificationTableView.h"
#include "productdb/NotificationVO.h"
#include "ui/ViewController.h"

#include <QFont>
#include <QStringList>

class ProgressSpinner;
class QPushButton;
class QScrollArea;

// The notification list (scene "NotificationViewController"), opened as a
// popover from the header's notification option: a table with one row per
// record of the notification list and a button that marks every
// notification read.
//
// The rows show the copy of the list taken when the table was last filled;
// a click acts on the record its row showed, by notification id, whatever
// the list holds by then.
//
// Set-up, look, the two tables and row heights are in
// NotificationViewController.cpp; the rows, clicks and mark all in
// NotificationRows.cpp. Main thread.
class NotificationViewController : public ViewController, public NotificationTableDataSource
{
    Q_OBJECT

public:
    static constexpr int PopoverWidth = 350;
    static constexpr int PopoverHeight = 600;
    // The popover hangs below this much of the left of the option's box.
    static constexpr int PopoverAnchorWidth = 20;

    static constexpr int TextWidthReduction = 60;
    static constexpr int ExtraWidthWithoutArrow = 20;
    static constexpr int LabelGap = 5;
    static constexpr int ReferenceLineHeight = 16;
    static constexpr int ProductRowHeight = 159;
    static constexpr int BasicRowHeight = 84;
    static constexpr int TextFontSize = 14;
    static constexpr int PlacementDelayMs = 200;
    static constexpr int SettleDelayMs = 500;
    static constexpr int MeasuringKind = 2; // fixed width, free height
    static const QString DateInputFormat;   // "yyyy-MM-dd'T'HH:mm:ssZZZZ"

    // ---- opening (the header's notification option) ----
    // Makes the scene from the main storyboard at 350 × 600 and has
    // `presenter` show it as a transient popover below the left of the
    // option button's box. None when there is no presenter, option or scene.
    static NotificationViewController *presentFromOption(ViewController *presenter, QWidget *optionButton);
    // The first controller `presenter` presents is a notification list.
    static bool isPresentedBy(const ViewController *presenter);

    explicit NotificationViewController(QWidget *parent = nullptr);
    ~NotificationViewController() override;

    // ---- outlets (made when the view loads) ----
    QScrollArea *otlScrollView = nullptr;
    NotificationTableView *otlTableView = nullptr;
    QPushButton *btnMarkAllAsRead = nullptr;
    ProgressSpinner *otlLoaderView = nullptr;

    // True only while the clicked row is rebuilt: its texts are placed at once.
    bool cellReloadCallFromCellSelection = false;

    // ---- set-up and look ----
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    // The keyboard starts on the list, when it has rows.
    QWidget *initialFocusWidget() const override;
    // Makes the screen the table's data source and reloads it from a new
    // copy of the notification list.
    void fillDataSource();
    void themeConfigurations();
    // The button's state from the unread counter: enabled, opaque and
    // coloured above 0, else disabled, dimmed and grey.
    void configureBtnMarkAllAsRead();

    // ---- the category and action tables ----
    static const QStringList &predefinedNotificationCategory();
    static const QStringList &predefinedNotificationAction();
    // Exact, case-sensitive look-ups; 4 (Individual) and 6 (None) otherwise.
    static quint64 getNotificationCategory(const NotificationVO &record);
    static quint64 getNotificationAction(const NotificationVO &record);

    // ---- rows ----
    // The records the rows show.
    NotificationList notificationRecords() const { return m_records; }
    // A valid product id that the library shows a tile of.
    static bool isProductRow(const NotificationVO &record);
    // What the height and the row's texts are measured with, in a table
    // `tableWidth` wide.
    struct TextMeasure
    {
        bool productRow = false;
        int extraWidth = 0; // 20 without the arrow ("none", "delete")
        QFont font;         // light when read, regular when unread
        int widthLimit = 0; // table width - 60 + extra width
    };
    static TextMeasure textMeasure(const NotificationVO &record, double tableWidth);
    // The row's height in a table `tableWidth` wide.
    static double rowHeight(const NotificationVO &record, double tableWidth);

    // ---- NotificationTableDataSource ----
    int numberOfRowsInTableView(NotificationTableView *table) override;
    double heightOfRow(NotificationTableView *table, int row) override;
    NotificationCell *viewForRow(NotificationTableView *table, int row) override;

    // ---- actions ----
    // A click on a row: the list closes, the row's notification is marked
    // read, its row rebuilt, and its target opens. No row: nothing.
    void tableViewSelectionDidChange();
    // Offline: the network-error alert. Otherwise the web feature screen,
    // for the id and type (1 homework, 2 assessment), over the top screen.
    void launchOnlineFeatureWithID(const QString &launchID, quint64 featureType);
    // Marks all read: busy until SettleDelayMs after the table reloaded.
    void btnMarkAllAsClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();
    void routeNotification(const NotificationVO &record, quint64 action);

    NotificationList m_records;
};
