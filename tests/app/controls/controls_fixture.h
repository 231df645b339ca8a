#pragma once

#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "app/controls/control_catalogue.h"
#include "app/controls/uvc_device.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::controls::testing {

// The catalogue entry with that id; fails the test when there is none.
inline const UVCControlDef& def(const std::string& id) {
    for (const auto& entry : controlCatalogue()) {
        if (entry.id == id) return entry;
    }
    ADD_FAILURE() << "no catalogue entry " << id;
    return controlCatalogue().front();
}

// A simulated bus with the typical webcam plugged in.
struct WebcamOnBus {
    std::shared_ptr<sim::SimUsbBus> bus = sim::SimUsbBus::create();
    std::shared_ptr<sim::SimUvcCamera> camera = sim::webcam::makeCamera();

    WebcamOnBus() { bus->plugIn(camera); }

    std::shared_ptr<UVCDevice> open() {
        auto made = UVCDevice::create(bus, camera->uniqueID());
        if (auto* error = std::get_if<UVCError>(&made)) {
            ADD_FAILURE() << "the webcam did not open: " << error->description();
            return nullptr;
        }
        return std::get<std::shared_ptr<UVCDevice>>(made);
    }
};

}  // namespace lumivane::controls::testing
