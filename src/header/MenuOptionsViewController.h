#pragma once

#include "ui/ViewController.h"

#include <QVariantList>

#include <functional>

class QListWidget;

// The main menu (scene "MenuOptionsViewController"): About, privacy policy,
// language, account, help and logout, by the tenant's switches and the
// user's type, shown in a popover under the header's profile box. A
// selection opens its screen (or signs out) and closes the menu. Main thread.
class MenuOptionsViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 36;

    // Actions of the options, read back on selection.
    enum Tag : qint64 {
        TagAbout = 0,
        TagPrivacyPolicy = 1,
        TagChangeLanguage = 2,
        TagHelp = 3,
        TagAccount = 4,
        TagLogout = 5,
        // A language of the list the language row opens; its code is the
        // record's "Code".
        TagChooseLanguage = 100,
    };

    explicit MenuOptionsViewController(QWidget *parent = nullptr);

    // The option records ("Element", "Title", "Image", "Tag") for the
    // switches and the user type, in menu order.
    static QVariantList menuOptions(const std::function<bool(const QString &featureId)> &isFeatureAvailable,
                                    quint64 userType);
    // The languages the language row offers, each by its own name (from its
    // own table), in the order of the supported codes.
    static QVariantList languageOptions();
    // The language the program starts in next: the stored choice.
    static QString chosenLanguage();
    // Stores `code` for the next start; when that changes the language the
    // user sees, says so in the chosen language. Main thread.
    static void chooseLanguage(const QString &code);

    QVariantList menuOptionsArray() const { return m_menuOptionsArray; }
    QListWidget *tableViewOptions = nullptr;

    // Builds the list from the current switches and user type.
    void configureMenuOptions();
    void viewDidLoad() override;

    int numberOfRowsInTableView() const { return int(m_menuOptionsArray.size()); }
    int heightOfRow(int) const { return RowHeight; }
    // Acts on the selected row, then closes the menu.
    void tableViewSelectionDidChange();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reloadTable();
    // False when the menu stays open (it shows the languages now).
    bool act(qint64 tag, const QVariantMap &record);
    void showLanguages();

    QVariantList m_menuOptionsArray;
};
