#pragma once

#include <QString>

// What a screen sets on the web feature screen (scene
// "OnlineFeaturesViewController") between making it and presenting it; the
// web feature screen implements it beside its ViewController base.
class OnlineFeatureScreen
{
public:
    // The features the screen loads when shown.
    enum FeatureType : quint64 {
        FeatureTypeLaunchPath = 0,
        FeatureTypeHomework = 1,
        FeatureTypeAssessment = 2,
    };

    virtual ~OnlineFeatureScreen() = default;
    // The homework or assessment id that the page opens.
    virtual void setLaunchID(const QString &launchID) = 0;
    virtual void setFeatureType(quint64 featureType) = 0;
    // The address the screen loads for FeatureTypeLaunchPath (the reader's
    // look-ups) and the title of its header.
    virtual void setLaunchPath(const QString &launchPath) = 0;
    virtual void setHeaderTitle(const QString &title) = 0;
};
