#pragma once

#include <string>

#include "tests/app/model/model_fixture.h"

namespace lumivane::model::testing {

// The model with a webcam on the simulated bus (`desk`, with a serial number) and a count of the
// control channels it opened.
class ControlFixture : public ModelFixture {
protected:
    ControlFixture() {
        openChannel = [inner = openChannel, this](const std::string& id) {
            ++opens;
            return inner(id);
        };
    }

    // The shown control with that id, or none.
    const controls::ControlState* control(const std::string& id) const {
        for (const auto& state : model->controls.get()) {
            if (state.def.id == id) return &state;
        }
        return nullptr;
    }

    std::string deskKey() const { return serialKey(desk->uniqueID(), "LV2024A0117"); }
    const controls::ProfileStore::Profiles& profiles() const { return model->profileStore().profiles(); }
    // What a later launch would read from disk.
    controls::ProfileStore::Profiles savedProfiles() const { return profileStore().profiles(); }

    std::shared_ptr<sim::SimUsbWebcam> desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    int opens = 0;
};

}  // namespace lumivane::model::testing
