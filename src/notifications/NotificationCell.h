#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// What a notification's category text ("strNotificationCategory") maps to;
// it selects the row's category icon.
enum NotificationCategory : quint64 {
    NotificationCategoryProduct = 0,
    NotificationCategoryContent = 1,
    NotificationCategoryAssignment = 2,
    NotificationCategoryHomework = 3,
    NotificationCategoryIndividual = 4,
    NotificationCategoryAssessment = 5,
    NotificationCategoryBlog = 6,
    NotificationCategoryCollaboration = 7,
};

// What selecting a notification does, from its target-kind text
// ("strEntityType"). 5 is never produced.
enum NotificationAction : quint64 {
    NotificationActionAssessment = 0,
    NotificationActionAssignment = 1,
    NotificationActionBlog = 2,
    NotificationActionCollaboration = 3,
    NotificationActionProduct = 4,
    NotificationActionNone = 6,
};

// A box with a fill and a border colour, and rounded corners when given a
// radius: the row's backgrounds and its separator line.
class NotificationBox : public QWidget
{
public:
    explicit NotificationBox(QWidget *parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color);
    QColor borderColor() const { return m_border; }
    void setBorderColor(const QColor &color);
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill = Qt::transparent;
    QColor m_border = Qt::transparent;
    qreal m_radius = 0;
};

// One row of the notification list, built in code in one of two layouts:
// "NotificationProductInfoCell" (with the product's box, name, author and
// thumbnail) and "NotificationBasicInfoCell" (without them; their outlets
// stay null). The list fills the texts and the state, then asks the cell to
// style itself with themeConfigurations().
//
// Geometry, in Qt's coordinates: the title at the top; the message and the
// details, placed by the list under the title; the date along the bottom;
// in the product layout the product box above the date; the arrow at the
// right. The cell takes no mouse events: the table hit-tests its rows.
class NotificationCell : public QWidget
{
    Q_OBJECT

public:
    enum class Layout { ProductInfo, BasicInfo };

    // The identifiers the list makes cells under.
    static const QString ProductInfoIdentifier; // "NotificationCellWithProductInfo"
    static const QString BasicInfoIdentifier;   // "NotificationCellWithBasicInfo"

    // Left edge of the texts; the message and details are as wide as the
    // table less 60 (plus 20 without the arrow), so they end clear of it.
    static constexpr int TextX = 36;
    static constexpr int TitleY = 10;
    static constexpr int TitleHeight = 20;
    static constexpr int DateHeight = 16;
    static constexpr int BottomMargin = 10;
    static constexpr int ProductBoxHeight = 70;
    static constexpr int ArrowSize = 12;

    // A cell of the layout registered under the identifier; none for an
    // unknown identifier.
    static NotificationCell *makeCellForIdentifier(const QString &identifier, QWidget *parent = nullptr);

    explicit NotificationCell(Layout layout, QWidget *parent = nullptr);

    Layout layout() const { return m_layout; }
    QString identifier() const;
    // "NotificationProductInfoCell" or "NotificationBasicInfoCell".
    QString layoutName() const;

    // ---- outlets ----
    NotificationBox *viewNotificationBg = nullptr;
    QLabel *txtNotificationCategory = nullptr;
    QLabel *imgNotificationCategory = nullptr;
    QLabel *txtNotificationMessage = nullptr;
    QLabel *txtNotificationDetails = nullptr;
    QLabel *txtNotificationDate = nullptr;
    QLabel *imgNotificationAction = nullptr;
    NotificationBox *viewNotificationProductBg = nullptr;
    QLabel *txtNotificationProductName = nullptr;
    QLabel *txtNotificationProductAuthorName = nullptr;
    QLabel *imgNotificationProduct = nullptr;
    NotificationBox *separatorView = nullptr;

    // ---- state; nothing changes on screen until themeConfigurations() ----
    bool isCellReadByUser() const { return m_isCellReadByUser; }
    void setIsCellReadByUser(bool read) { m_isCellReadByUser = read; }
    quint64 notificationCategory() const { return m_notificationCategory; }
    void setNotificationCategory(quint64 category) { m_notificationCategory = category; }
    // Kept for the click's routing; not used for styling.
    quint64 notificationAction() const { return m_notificationAction; }
    void setNotificationAction(quint64 action) { m_notificationAction = action; }

    // The row's look for its read state and category: background, label
    // colours and fonts, icons, the thumbnail's border, the separator. Every
    // value is set in both states, so a reused cell keeps nothing of its
    // previous row.
    void themeConfigurations();

    // Each configuration of the cell for a row gets a new number; a text
    // placement queued for an earlier one does nothing.
    quint64 beginConfiguration() { return ++m_configuration; }
    bool isConfiguration(quint64 configuration) const { return m_configuration == configuration; }

    // The colour the row is filled with.
    QColor backgroundColor() const { return m_background; }
    // The category icon's image name, "" when cleared.
    QString categoryImageName() const { return m_categoryImageName; }
    static QString categoryImageName(quint64 category);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutAnchoredViews();

    Layout m_layout;
    bool m_isCellReadByUser = false;
    quint64 m_notificationCategory = NotificationCategoryIndividual;
    quint64 m_notificationAction = NotificationActionNone;
    QColor m_background = Qt::white;
    QString m_categoryImageName;
    quint64 m_configuration = 0;
};
