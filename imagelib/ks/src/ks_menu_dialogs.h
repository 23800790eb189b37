// The create-image dialog and the menu editor's sheets for the exported
// functions: Qt ones with the desktop programs (imagelib/ui), none without
// them or where no window can be shown.
#pragma once

#include <cstdint>
#include <functional>

#include "imagelib/menu.h"
#include "imagewright.h"

namespace imagelib::dialogs {

// The create dialog on the record (template 17, or 93 for system 2). OK
// writes the choices into the record and calls `create` with it; the dialog
// stays open while that fails. 1 created, 0 cancelled, -1 no window can be
// shown.
int CreateImageDialog(CreateImageRecord& record, const std::function<int(CreateImageRecord&)>& create);

// The menu editor's sheets, or null. application: the value of
// KSSetApplication, for the image view of an entry.
MenuSheets* MenuEditorSheets(int32_t application);

}  // namespace imagelib::dialogs
