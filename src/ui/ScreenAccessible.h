#pragma once

// A screen as a screen reader sees it: once a screen presented inside it
// covers it whole, its own controls are out of the accessibility tree (they
// stay on show beneath, for the way back). Installed once, by the first
// screen made. Main thread only.
namespace ScreenAccessible {

void install();

} // namespace ScreenAccessible
