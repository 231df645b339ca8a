#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/base/will_change.h"
#include "platform/desktop/loopback_device.h"

namespace lumivane::shell {

// The offer to make Lumivane visible to the apps that read only V4L2 devices (most browsers and
// call apps): while no V4L2 device labelled "Lumivane" exists the window says so and offers to run
// the loopback helper, which asks for the administrator's permission; what came of it stays in the
// window. The check (again at every window refresh) and the helper run on a queue of their own,
// never on the main queue. Observers hear of changes before they are applied. One per window
// content. Main queue only.
class VisibilityOffer : public std::enable_shared_from_this<VisibilityOffer> {
public:
    static constexpr std::string_view notVisibleYet =
        "Browsers and call apps that read V4L2 devices don’t see Lumivane yet.";
    static constexpr std::string_view makeVisibleButton = "Make Lumivane visible to all apps…";
    static constexpr std::string_view waiting = "Waiting for the administrator’s permission…";

    // Checks at once and then every `recheckInterval` on `mainQueue`, until it is destroyed.
    // `workQueue` runs the device's blocking operations.
    static std::shared_ptr<VisibilityOffer> create(std::shared_ptr<platform::LoopbackDevice> device,
                                                   std::shared_ptr<platform::SerialQueue> mainQueue,
                                                   std::shared_ptr<platform::SerialQueue> workQueue, platform::Logger log,
                                                   platform::Nanoseconds recheckInterval);
    ~VisibilityOffer();

    // Whether the last check found no device: the window says so.
    bool deviceMissing() const { return deviceMissing_; }
    // Whether the offer's button can do anything: a helper is at hand and none runs.
    bool canMake() const { return canMake_ && !making_; }
    bool making() const { return making_; }
    // What came of the last run: empty before one; `waiting` while it runs.
    const std::string& message() const { return message_; }
    platform::WillChange& willChange() { return willChange_; }

    // Checks again, unless a check or the helper is outstanding.
    void refresh();
    // Runs the helper, then checks again.
    void makeVisible();

    // The window's text for what the helper reported.
    static std::string describe(const platform::LoopbackDevice::Result& result);

private:
    VisibilityOffer(std::shared_ptr<platform::LoopbackDevice> device, std::shared_ptr<platform::SerialQueue> mainQueue,
                    std::shared_ptr<platform::SerialQueue> workQueue, platform::Logger log);

    void checked(bool exists);
    void made(const platform::LoopbackDevice::Result& result);

    const std::shared_ptr<platform::LoopbackDevice> device_;
    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::shared_ptr<platform::SerialQueue> workQueue_;
    const platform::Logger log_;
    const bool canMake_;
    std::shared_ptr<platform::TimerSource> timer_;
    bool checking_ = false;
    bool deviceMissing_ = false;
    bool making_ = false;
    std::string message_;
    platform::WillChange willChange_;
};

}  // namespace lumivane::shell
