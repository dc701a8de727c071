#include "ui/ScreenSeams.h"

#include "app/AppDelegate.h"
#include "app/TXAlert.h"
#include "ui/LoaderViews.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

QWidget *hostView(LoaderOverlay::Host host)
{
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    return host == LoaderOverlay::Host::Window ? delegate->mainWindow() : delegate->mainContentView();
}

} // namespace

namespace ScreenSeams {

void install()
{
    static SheetAlertPresenter alerts;
    static MainWindowLoaderPresenter loaders;
    // A presenter installed before (a test's stand-in) stays.
    if (!AlertPresenter::current())
        AlertPresenter::setCurrent(&alerts);
    if (!LoaderPresenter::current())
        LoaderPresenter::setCurrent(&loaders);
}

} // namespace ScreenSeams

void SheetAlertPresenter::present(const AlertRequest &alert, std::function<void(int)> answer)
{
    QWidget *window = AppDelegate::sharedDelegate()->mainWindow();
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(alert.title);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    box->setTextFormat(Qt::PlainText);

    QPushButton *defaultButton = box->addButton(alert.defaultButton, QMessageBox::AcceptRole);
    QPushButton *alternateButton = nullptr;
    if (!alert.alternateButton.isEmpty())
        alternateButton = box->addButton(alert.alternateButton, QMessageBox::RejectRole);
    box->setDefaultButton(defaultButton);
    box->setEscapeButton(alternateButton ? alternateButton : defaultButton);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    auto reported = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, alternateButton, answer, reported](int) {
        if (*reported)
            return;
        *reported = true;
        const bool alternate = alternateButton && box->clickedButton() == alternateButton;
        if (answer)
            answer(alternate ? TXAlert::AlternateButton : TXAlert::DefaultButton);
    });
    box->open();
}

void MainWindowLoaderPresenter::start(LoaderOverlay::Host host, const QString &message, const QString &progress)
{
    LoaderViews::show(hostView(host), message, progress);
}

void MainWindowLoaderPresenter::update(const QString &message, const QString &progress)
{
    LoaderViews::update(hostView(LoaderOverlay::Host::Content), message, progress);
}

void MainWindowLoaderPresenter::stop(LoaderOverlay::Host host)
{
    LoaderViews::remove(hostView(host));
}
