/*
 * Polls for the loopback device and runs the helper that makes it, with blocking device calls on
 * the work queue and their results posted back to the main queue, where the state changes. A timer
 * drives refresh, whose answer lands in checked; makeVisible leads to made, which starts a fresh
 * check. Both round trips hold the offer weakly, so a result that arrives after its destruction is
 * dropped.
 */
#include "app/shell/flows/visibility_offer.h"

namespace lumivane::shell {

std::shared_ptr<VisibilityOffer> VisibilityOffer::create(std::shared_ptr<platform::LoopbackDevice> device,
                                                         std::shared_ptr<platform::SerialQueue> mainQueue,
                                                         std::shared_ptr<platform::SerialQueue> workQueue,
                                                         platform::Logger log, platform::Nanoseconds recheckInterval) {
    auto offer = std::shared_ptr<VisibilityOffer>(
        new VisibilityOffer(std::move(device), std::move(mainQueue), std::move(workQueue), std::move(log)));
    // The timer is set up here and not in the constructor because its handler needs a weak
    // pointer, which exists only once a shared_ptr owns the offer.
    offer->timer_ = offer->mainQueue_->makeTimer();
    offer->timer_->setEventHandler([weak = std::weak_ptr(offer)] {
        if (auto self = weak.lock()) self->refresh();
    });
    offer->timer_->schedule(platform::Nanoseconds::zero(), recheckInterval, recheckInterval / 4);
    offer->timer_->resume();
    return offer;
}

// canMake_ reads device_, not the parameter, which has been moved from by then; this relies on
// device_ being declared before canMake_. The answer is taken once and holds for the offer's life.
VisibilityOffer::VisibilityOffer(std::shared_ptr<platform::LoopbackDevice> device,
                                 std::shared_ptr<platform::SerialQueue> mainQueue,
                                 std::shared_ptr<platform::SerialQueue> workQueue, platform::Logger log)
    : device_(std::move(device)),
      mainQueue_(std::move(mainQueue)),
      workQueue_(std::move(workQueue)),
      log_(std::move(log)),
      canMake_(device_->canMake()) {}

VisibilityOffer::~VisibilityOffer() { timer_->cancel(); }

void VisibilityOffer::refresh() {
    // At most one check is outstanding, however often the window refreshes. During a helper run
    // none is queued, since made checks again when it ends.
    if (checking_ || making_) return;
    checking_ = true;
    workQueue_->async([weak = weak_from_this(), device = device_, mainQueue = mainQueue_] {
        const bool exists = device->exists();
        mainQueue->async([weak, exists] {
            if (auto self = weak.lock()) self->checked(exists);
        });
    });
}

void VisibilityOffer::checked(bool exists) {
    checking_ = false;
    willChange_.assign(deviceMissing_, !exists);
}

void VisibilityOffer::makeVisible() {
    if (!canMake()) return;
    // Announced before both fields change, so observers can still read the old values.
    willChange_.announce();
    making_ = true;
    message_ = std::string(waiting);
    // The device stays with the queue until the helper ends, whether the offer is still there.
    workQueue_->async([weak = weak_from_this(), device = device_, mainQueue = mainQueue_, log = log_] {
        const auto result = device->make();
        log.log("Lumivane: " + describe(result));
        mainQueue->async([weak, result] {
            if (auto self = weak.lock()) self->made(result);
        });
    });
}

// making_ has to be cleared before refresh, which returns at once while it is set.
void VisibilityOffer::made(const platform::LoopbackDevice::Result& result) {
    willChange_.announce();
    making_ = false;
    message_ = describe(result);
    refresh();
}

std::string VisibilityOffer::describe(const platform::LoopbackDevice::Result& result) {
    using Outcome = platform::LoopbackDevice::Outcome;
    const std::string& detail = result.detail;
    switch (result.outcome) {
        case Outcome::done:
            return "Lumivane is visible to all apps now." + (detail.empty() ? std::string() : " " + detail);
        case Outcome::doneUntilRestart:
            // Here a detail replaces the restart sentence, while for done it is added after the
            // text.
            return "Lumivane is visible to all apps now." +
                   (detail.empty() ? std::string(" It lasts until the next restart.") : " " + detail);
        case Outcome::cancelled:
            return "Nothing was changed: the administrator’s permission wasn’t given." +
                   (detail.empty() ? std::string() : " (" + detail + ")");
        case Outcome::moduleMissing:
            return "v4l2loopback isn’t installed. Install the package v4l2loopback-dkms, then try again.";
        case Outcome::failed:
            // Shares the final return: a detail "exit 3" gives "…to all apps: exit 3", an empty
            // one just a full stop.
            break;
    }
    return "Couldn’t make Lumivane visible to all apps" + (detail.empty() ? std::string(".") : ": " + detail);
}

}  // namespace lumivane::shell
