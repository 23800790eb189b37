// What the exported functions need from the library's dialogs. A build with
// the desktop programs provides them with Qt (imagelib/ui); a build without
// them, or a process where no window can be shown, has none, and the
// functions answer every question with its negative.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagelib/image.h"
#include "imagewright.h"

namespace imagelib::dialogs {

// The dialogs' user interface (message boxes, the four-button question), or
// null when no window can be shown in this process.
UserInterface* Ui();

// The library's own progress window for one operation, or null.
std::unique_ptr<ProgressSink> OpenProgress(const std::string& caption, const std::string& firstLine);

// True while an operation with a progress window runs: the window keeps the
// screen painted, and a second operation may not start inside the first.
bool Busy();

// The image view window on an image file (the caller has checked the record
// and the file's size). 0, or the open's result (1, -5). application is the
// value of KSSetApplication.
int32_t ViewImage(const ViewImageRecord& record, int32_t application);

}  // namespace imagelib::dialogs
