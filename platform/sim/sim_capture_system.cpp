/*
 * Keeps the list of plugged-in synthetic cameras and hands out the sessions, outputs and inputs
 * that use them. The cameras are owned here, while sessions and outputs are only held weakly, so
 * they end when their last outside owner lets go. A camera passes from `addCamera` through the
 * list to `makeDeviceInput`, which accepts it only while it is still listed. The list changes
 * under `lock`, and observers are told once that is released.
 */
#include "platform/sim/sim_capture_system.h"

#include <algorithm>

namespace lumivane::sim {

namespace {

constexpr const char* errorDomain = "lumivane.sim.capture";

}  // namespace

std::shared_ptr<SimCaptureSystem> SimCaptureSystem::create(std::shared_ptr<platform::QueueFactory> queues,
                                                           std::shared_ptr<platform::HostClock> clock) {
    // Refusing a missing dependency here lets the methods use `queues_` and `clock_` without
    // checking them.
    if (!queues || !clock) return nullptr;
    return std::shared_ptr<SimCaptureSystem>(new SimCaptureSystem(std::move(queues), std::move(clock)));
}

SyntheticCamera::Description SimCaptureSystem::hdWebcam() {
    using platform::pixel_format::bgra;
    using platform::pixel_format::nv12;
    using platform::pixel_format::yuyv;
    // The vendor and product pair appears in both the unique ID and the model ID, so a change has
    // to be made in both calls.
    return {SyntheticCamera::usbUniqueID(0x14100000, 0x046d, 0x085b),
            "HD USB Camera",
            {SyntheticCamera::format(yuyv, 1280, 720, 30), SyntheticCamera::format(yuyv, 640, 480, 30),
             SyntheticCamera::format(nv12, 1920, 1080, 30), SyntheticCamera::format(bgra, 1280, 720, 60)},
            0,
            SyntheticCamera::usbModelID(0x046d, 0x085b),
            platform::fourCC("usb ")};
}

std::unique_ptr<platform::capture::Observation> SimCaptureSystem::observeDevices(
    std::shared_ptr<platform::SerialQueue> queue,
    std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) {
    return deviceObservers_->add(std::move(queue), std::move(handler));
}

void SimCaptureSystem::announce(DeviceEvent event, const std::shared_ptr<SyntheticCamera>& camera) {
    deviceObservers_->notify(event, camera);
}

std::shared_ptr<SyntheticCamera> SimCaptureSystem::addCamera(SyntheticCamera::Description description) {
    if (description.formats.empty()) {
        description.formats = hdWebcam().formats;
        // The index is reset along with the list, because one chosen for other formats could point
        // past the end of these.
        description.activeFormatIndex = 0;
    }
    // The queue's name reads `uniqueID`, so it is built before the next line moves `description`
    // away.
    auto queue = queues_->makeSerialQueue("camera " + description.uniqueID, platform::QueueQoS::userInteractive);
    auto camera = SyntheticCamera::create(std::move(description), std::move(queue), clock_);
    if (!camera) return nullptr;
    {
        std::lock_guard guard(lock);
        cameras_.push_back(camera);
    }
    // Announced after the camera is listed and with `lock` released: the mutex is not recursive,
    // so a handler running on this thread that called `devices` would otherwise deadlock.
    announce(DeviceEvent::connected, camera);
    return camera;
}

void SimCaptureSystem::removeCamera(const std::string& uniqueID) {
    std::shared_ptr<SyntheticCamera> removed;
    {
        std::lock_guard guard(lock);
        auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                  [&](const auto& camera) { return camera->uniqueID() == uniqueID; });
        // An unknown ID changes nothing and announces nothing.
        if (found == cameras_.end()) return;
        // Keeps the camera alive past the erase, as it still has to be stopped and announced.
        removed = *found;
        cameras_.erase(found);
    }
    removed->stopStreaming();
    announce(DeviceEvent::disconnected, removed);
}

std::vector<std::shared_ptr<SimCaptureSession>> SimCaptureSystem::sessions() const {
    std::lock_guard guard(lock);
    std::vector<std::shared_ptr<SimCaptureSession>> alive;
    // Expired entries are skipped here but stay in the list, as this method is const;
    // `makeSession` clears them out.
    for (const auto& weak : sessions_) {
        if (auto session = weak.lock()) alive.push_back(std::move(session));
    }
    return alive;
}

std::vector<std::shared_ptr<SimVideoDataOutput>> SimCaptureSystem::videoDataOutputs() const {
    std::lock_guard guard(lock);
    std::vector<std::shared_ptr<SimVideoDataOutput>> alive;
    for (const auto& weak : outputs_) {
        if (auto output = weak.lock()) alive.push_back(std::move(output));
    }
    return alive;
}

std::vector<std::shared_ptr<platform::capture::Device>> SimCaptureSystem::devices() const {
    std::lock_guard guard(lock);
    // The result is a snapshot that shares ownership, so a camera unplugged afterwards stays a
    // valid object for the caller.
    return {cameras_.begin(), cameras_.end()};
}

std::shared_ptr<platform::capture::Device> SimCaptureSystem::deviceWithUniqueID(const std::string& uniqueID) const {
    std::lock_guard guard(lock);
    for (const auto& camera : cameras_) {
        if (camera->uniqueID() == uniqueID) return camera;
    }
    return nullptr;
}

platform::capture::SystemEffects SimCaptureSystem::systemEffects() const {
    std::lock_guard guard(lock);
    return effects_;
}

void SimCaptureSystem::setSystemEffects(const platform::capture::SystemEffects& effects) {
    std::lock_guard guard(lock);
    effects_ = effects;
}

std::shared_ptr<platform::capture::Session> SimCaptureSystem::makeSession() {
    auto session = SimCaptureSession::create(queues_->makeSerialQueue("capture session"));
    std::lock_guard guard(lock);
    // Dropping dead entries at each creation keeps the list from growing with every session ever
    // made, and the survivors stay in creation order.
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
    return session;
}

std::shared_ptr<platform::capture::VideoDataOutput> SimCaptureSystem::makeVideoDataOutput() {
    auto output = SimVideoDataOutput::create();
    std::lock_guard guard(lock);
    std::erase_if(outputs_, [](const auto& weak) { return weak.expired(); });
    outputs_.push_back(output);
    return output;
}

std::variant<std::shared_ptr<platform::capture::DeviceInput>, platform::Error> SimCaptureSystem::makeDeviceInput(
    const std::shared_ptr<platform::capture::Device>& device) {
    std::shared_ptr<SyntheticCamera> camera;
    {
        std::lock_guard guard(lock);
        // Matching by identity turns the plain device into its `SyntheticCamera` without a cast. A
        // null device, an unplugged camera and a device from elsewhere all miss and are reported
        // as not connected.
        auto found = std::find(cameras_.begin(), cameras_.end(), device);
        if (found != cameras_.end()) camera = *found;
    }
    if (!camera) {
        // A null device has no name to show, so the message then reads "The camera isn't
        // connected."
        const std::string name = device ? device->localizedName() : std::string("The camera");
        return platform::Error{errorDomain, deviceNotConnectedCode, name + " isn't connected."};
    }
    if (auto holder = camera->heldExclusivelyBy()) {
        return platform::Error{errorDomain, deviceInUseCode,
                               camera->localizedName() + " is in use by another app (" + *holder + ")."};
    }
    return std::make_shared<SimDeviceInput>(std::move(camera));
}

}  // namespace lumivane::sim
