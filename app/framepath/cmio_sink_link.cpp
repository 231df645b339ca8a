/*
 * Answers a link's questions and stop request by asking the device system directly.
 */
#include "app/framepath/cmio_sink_link.h"

#include <algorithm>

namespace lumivane::framepath {

std::vector<platform::cmio::ObjectID> readDeviceList(platform::cmio::DeviceInterface& system) {
    auto answer = system.devices();
    if (answer.status != platform::cmio::noError) return {};
    return std::move(answer.value);
}

// Reads the list anew on each call; a failed read gives an empty list, so the device then counts
// as absent.
bool CMIOSinkLink::isPresent() const {
    const auto devices = readDeviceList(*system_);
    return std::find(devices.begin(), devices.end(), deviceID_) != devices.end();
}

void CMIOSinkLink::stop() const { system_->stopStream(deviceID_, streamID_); }

}  // namespace lumivane::framepath
