#pragma once

#include "platform/CameraCapture.h"

// The system's camera through Qt Multimedia; part of the loaded web library,
// so that Qt Multimedia is not loaded before the first window shows.
std::unique_ptr<CameraCapture> makeQtCameraCapture();
