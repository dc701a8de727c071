#pragma once

#include "library/LibraryHeader.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QVariantList>
#include <QWidget>

#include <functional>

class CustomHeaderButton;
class CustomHeaderProfileBox;
class QLabel;
class QPushButton;
class ViewController;

// The library window's header bar: the profile box at the right edge and,
// to its left, one button per header option, built from the option records
// (HeaderOptions.h). Rebuilds hide views and show them again; they are never
// removed. Badges follow the store's count signal; the sync icon spins while
// a library resync runs. Taps go to menuOptionsButtonPressed()
// (HeaderActions.cpp). Main thread.
class HeaderView : public QWidget, public LibraryHeader
{
    Q_OBJECT

public:
    // The sync button is enabled again this long after a resync was asked for.
    static constexpr int SyncButtonDelayMs = 2000;
    // Waiting pictures are named "<prefix><unique part>.png" in the data folder.
    static const QString UploadFilePrefix; // "ProfileImage_Upload"
    static const QString ProfileImageFileName; // "ProfileImage.png"

    explicit HeaderView(QWidget *parent = nullptr);
    ~HeaderView() override;

    // ---- LibraryHeader ----
    QWidget *view() override { return this; }
    void configureHeaderOptions() override;
    void updateHeaderBarOptions() override;
    bool isSyncViewAnimating() const override { return m_isSyncViewAnimating; }
    void startSyncAnimation() override;
    void stopSyncAnimation() override;

    // ---- options and views ----
    void initializeData();
    QVariantList optionsArray() const { return m_optionsArray; }
    void addHeaderBarOptions();
    // The x of each option's slot in a bar `barWidth` wide, in list order.
    static QList<int> slotPositions(const QVariantList &options, double barWidth);
    CustomHeaderProfileBox *createCustomHeaderProfileBox(int x, const QVariantMap &data);
    CustomHeaderButton *createCustomHeaderOption(int x, const QVariantMap &data);
    CustomHeaderProfileBox *headerProfileBox() const;
    QLabel *syncImageView() const;
    // The header button of a tag, shown or hidden; none when never made.
    CustomHeaderButton *headerButton(qint64 tag) const;

    // Badges from the update counters, hidden buttons included.
    void updateCounters();

    // ---- profile picture ----
    void showProfileImage();
    // "ProfileImage.png" of the data folder, else the image "default_profile".
    static QPixmap getProfileImage();
    void profilePicButtonPressed();
    // Writes the picture under a name of its own and queues its upload.
    void captureManagerToCaptureImage(const QImage &image);

    // ---- taps (HeaderActions.cpp) ----
    void menuOptionsButtonPressed(QPushButton *sender);

    // ---- what other subsystems provide ----
    // Opens the media chooser at `anchor`; it hands the cropped picture to
    // `deliver` on the main thread.
    using MediaChooser = std::function<void(QWidget *anchor, std::function<void(const QImage &)> deliver)>;
    static void setMediaChooser(MediaChooser chooser);
    // Uploads the picture file at the path; runs on the operations queue.
    using ProfileImageUpload = std::function<void(const QString &path)>;
    static void setProfileImageUpload(ProfileImageUpload upload);

protected:
    // A bar that changes width keeps its options against the right edge.
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeView(QWidget *view, int x, const QVariantMap &data);
    void openMainMenu();
    void startLibraryResync(QPushButton *sender);
    void openOnlineFeature(quint64 featureType);
    void openNotifications(QPushButton *sender);

    QVariantList m_optionsArray;
    QPointer<CustomHeaderProfileBox> m_headerProfileBox;
    QPointer<QLabel> m_syncImageView;
    bool m_isSyncViewAnimating = false;
    bool m_followsCounts = false;
};
