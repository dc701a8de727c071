#include "app/AlertPresenter.h"

#include "app/AppDelegate.h"
#include "app/TXAlert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <memory>

namespace {

std::atomic<AlertPresenter *> gInstalled{nullptr};

} // namespace

AlertPresenter *AlertPresenter::current()
{
    static SheetAlertPresenter sheet;
    AlertPresenter *installed = gInstalled.load();
    return installed ? installed : &sheet;
}

void AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    gInstalled = presenter;
}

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
