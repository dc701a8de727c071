#pragma once

#include "shelf/ProductLaunch.h"

#include <QStringList>

// Stands in for the launch under the shelf screens: records each call as
// "<method> <arguments…>" and does nothing else. Install it with
// ProductLaunch::setCurrent() and remove it with setCurrent(nullptr).
class RecordingProductLaunch : public ProductLaunch
{
public:
    QStringList calls;

    void onClickProductThumbnail(const QString &productID, int rowIndex) override
    {
        record(QStringLiteral("onClickProductThumbnail"), productID + u' ' + QString::number(rowIndex));
    }
    void preserveLaunchProductID(const QString &productID) override { record(QStringLiteral("preserveLaunchProductID"), productID); }
    void launchProduct(const QString &productID) override { record(QStringLiteral("launchProduct"), productID); }
    void setupKRTDialogWorkflowForProduct(const QString &productID) override
    {
        record(QStringLiteral("setupKRTDialogWorkflowForProduct"), productID);
    }
    void syncAndGetReaderDataWithServer() override { calls << QStringLiteral("syncAndGetReaderDataWithServer"); }
    void updateContentWithProductID(const QString &productID) override { record(QStringLiteral("updateContentWithProductID"), productID); }

private:
    void record(const QString &method, const QString &arguments) { calls << method + u' ' + arguments; }
};
