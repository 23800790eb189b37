// A library built without the desktop programs has no dialogs.
#include "ks_dialogs.h"

namespace imagelib::dialogs {

UserInterface* Ui() { return nullptr; }
std::unique_ptr<ProgressSink> OpenProgress(const std::string&, const std::string&) { return nullptr; }
bool Busy() { return false; }
int32_t ViewImage(const ViewImageRecord&, int32_t) { return 0; }

}  // namespace imagelib::dialogs
