#pragma once

class Storyboard;

// The storyboard "Main": every screen of the program and the segues between
// them, registered here explicitly. The start-up routine loads it first.
namespace MainStoryboard {

// The process's "Main" storyboard, filled on the first call.
Storyboard *load();

// Registers the scenes and segues of the program on `storyboard`.
void registerScenes(Storyboard &storyboard);

} // namespace MainStoryboard
