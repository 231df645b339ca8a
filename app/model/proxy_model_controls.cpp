// The control channel to the selected camera: where the refresh opens it and reads all controls,
// re-reads their values while the window is open, writes the saved profile, and the body of the
// re-apply task. The flows over the channel are not built yet (issue 12): until then the selected
// camera shows no controls and its saved control values are not written to it; its picture
// settings apply all the same.

#include "app/model/proxy_model.h"

namespace lumivane::model {

void ProxyModel::startReadingControls(const std::string&) {}

void ProxyModel::pollControls() {}

void ProxyModel::applyProfile() {}

void ProxyModel::reapplySequence(const std::shared_ptr<TaskHandle>&) {}

}  // namespace lumivane::model
