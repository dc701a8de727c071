#pragma once

#include <QString>

class ViewController;

// How the header and its menu reach the screens of other subsystems: by
// storyboard identifier, presented by the screen on top of the controller
// stack. A scene the storyboard lacks gives none, and nothing opens.
namespace HeaderScenes {

// Feature types of the web feature screen ("OnlineFeaturesViewController").
enum FeatureType : quint64 {
    Homework = 1,
    Assessment = 2,
    Administration = 4,
    Account = 5,
    PrivacyPolicy = 6,
};

// The last controller of the controller stack, or none.
ViewController *topController();
// A new controller of the main storyboard's scene, or none.
ViewController *make(const QString &identifier);
// The first controller `presenter` presents is of the scene.
bool isFirstPresented(const ViewController *presenter, const QString &identifier);
// Presents `controller` over the top screen with the fade animator; a
// controller that cannot be presented is deleted.
void presentOverTop(ViewController *controller);

} // namespace HeaderScenes
