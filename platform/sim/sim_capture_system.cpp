#include "platform/sim/sim_capture_system.h"

#include <algorithm>
#include <map>

namespace lumivane::sim {

namespace {

constexpr const char* errorDomain = "lumivane.sim.capture";

}  // namespace

std::shared_ptr<SimCaptureSystem> SimCaptureSystem::create(std::shared_ptr<platform::QueueFactory> queues,
                                                           std::shared_ptr<platform::HostClock> clock) {
    if (!queues || !clock) return nullptr;
    return std::shared_ptr<SimCaptureSystem>(new SimCaptureSystem(std::move(queues), std::move(clock)));
}

SyntheticCamera::Description SimCaptureSystem::hdWebcam() {
    using platform::pixel_format::bgra;
    using platform::pixel_format::nv12;
    using platform::pixel_format::yuyv;
    return {SyntheticCamera::usbUniqueID(0x14100000, 0x046d, 0x085b),
            "HD USB Camera",
            {SyntheticCamera::format(yuyv, 1280, 720, 30), SyntheticCamera::format(yuyv, 640, 480, 30),
             SyntheticCamera::format(nv12, 1920, 1080, 30), SyntheticCamera::format(bgra, 1280, 720, 60)},
            0,
            SyntheticCamera::usbModelID(0x046d, 0x085b),
            platform::fourCC("usb ")};
}

// The handlers of `observeDevices`, shared with the observations so that one outliving the
// system does nothing. Any thread: guarded by `lock`.
class SimCaptureSystem::DeviceObservers final : public std::enable_shared_from_this<DeviceObservers> {
public:
    using Handler = std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)>;

    class Token final : public platform::capture::Observation {
    public:
        Token(std::weak_ptr<DeviceObservers> observers, uint64_t id) : observers_(std::move(observers)), id_(id) {}
        ~Token() override {
            if (auto observers = observers_.lock()) observers->remove(id_);
        }

    private:
        const std::weak_ptr<DeviceObservers> observers_;
        const uint64_t id_;
    };

    std::unique_ptr<platform::capture::Observation> add(std::shared_ptr<platform::SerialQueue> queue, Handler handler) {
        std::lock_guard guard(lock);
        const uint64_t id = nextID++;
        entries[id] = {std::move(queue), std::move(handler)};
        return std::make_unique<Token>(weak_from_this(), id);
    }

    void remove(uint64_t id) {
        std::lock_guard guard(lock);
        entries.erase(id);
    }

    // Each handler hears of the event on its queue, unless its observation ended meanwhile.
    void announce(DeviceEvent event, const std::shared_ptr<platform::capture::Device>& device) {
        std::vector<std::pair<uint64_t, std::shared_ptr<platform::SerialQueue>>> targets;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, entry] : entries) targets.emplace_back(id, entry.first);
        }
        for (const auto& [id, queue] : targets) {
            queue->async([weak = weak_from_this(), id = id, event, device] {
                auto self = weak.lock();
                if (!self) return;
                Handler handler;
                {
                    std::lock_guard guard(self->lock);
                    auto found = self->entries.find(id);
                    if (found == self->entries.end()) return;
                    handler = found->second.second;
                }
                handler(event, device);
            });
        }
    }

private:
    std::mutex lock;
    std::map<uint64_t, std::pair<std::shared_ptr<platform::SerialQueue>, Handler>> entries;
    uint64_t nextID = 1;
};

std::shared_ptr<SimCaptureSystem::DeviceObservers> SimCaptureSystem::makeDeviceObservers() {
    return std::make_shared<DeviceObservers>();
}

std::unique_ptr<platform::capture::Observation> SimCaptureSystem::observeDevices(
    std::shared_ptr<platform::SerialQueue> queue,
    std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) {
    return deviceObservers_->add(std::move(queue), std::move(handler));
}

void SimCaptureSystem::announce(DeviceEvent event, const std::shared_ptr<SyntheticCamera>& camera) {
    deviceObservers_->announce(event, camera);
}

std::shared_ptr<SyntheticCamera> SimCaptureSystem::addCamera(SyntheticCamera::Description description) {
    if (description.formats.empty()) {
        description.formats = hdWebcam().formats;
        description.activeFormatIndex = 0;
    }
    auto queue = queues_->makeSerialQueue("camera " + description.uniqueID, platform::QueueQoS::userInteractive);
    auto camera = SyntheticCamera::create(std::move(description), std::move(queue), clock_);
    if (!camera) return nullptr;
    {
        std::lock_guard guard(lock);
        cameras_.push_back(camera);
    }
    announce(DeviceEvent::connected, camera);
    return camera;
}

void SimCaptureSystem::removeCamera(const std::string& uniqueID) {
    std::shared_ptr<SyntheticCamera> removed;
    {
        std::lock_guard guard(lock);
        auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                  [&](const auto& camera) { return camera->uniqueID() == uniqueID; });
        if (found == cameras_.end()) return;
        removed = *found;
        cameras_.erase(found);
    }
    removed->stopStreaming();
    announce(DeviceEvent::disconnected, removed);
}

std::vector<std::shared_ptr<SimCaptureSession>> SimCaptureSystem::sessions() const {
    std::lock_guard guard(lock);
    std::vector<std::shared_ptr<SimCaptureSession>> alive;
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
        auto found = std::find(cameras_.begin(), cameras_.end(), device);
        if (found != cameras_.end()) camera = *found;
    }
    if (!camera) {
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
