#pragma once

class WebComponents;

// The web components of this build (the web library's, or the program's
// own when it links the web code in).
WebComponents *webComponents();
