// A library built without the desktop programs has no create dialog and no
// menu editor.
#include "ks_menu_dialogs.h"

namespace imagelib::dialogs {

int CreateImageDialog(CreateImageRecord&, const std::function<int(CreateImageRecord&)>&) { return -1; }
MenuSheets* MenuEditorSheets(int32_t) { return nullptr; }

}  // namespace imagelib::dialogs
