#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/observation.h"
#include "platform/base/serial_queue.h"

namespace lumivane::platform {

// The handlers of an `observe…` call: each hears of every event on its own queue until its
// observation is destroyed. Observations and the calls on their way hold the list weakly, so an
// observation that outlives its owner does nothing, and a call still queued when its observation
// ended is dropped. Made with `std::make_shared`.
//
// Any thread: guarded by `lock`; handlers run on their queues, outside it.
template <typename... Args>
class ObserverList final : public std::enable_shared_from_this<ObserverList<Args...>> {
public:
    using Handler = std::function<void(Args...)>;

    std::unique_ptr<Observation> add(std::shared_ptr<SerialQueue> queue, Handler handler) {
        std::lock_guard guard(lock);
        const uint64_t id = nextID_++;
        entries_[id] = Entry{std::move(queue), std::move(handler)};
        return std::make_unique<Token>(this->weak_from_this(), id);
    }

    // Each handler hears of the event on its queue, unless its observation ended meanwhile.
    void notify(std::decay_t<Args>... args) {
        std::vector<std::pair<uint64_t, std::shared_ptr<SerialQueue>>> targets;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, entry] : entries_) targets.emplace_back(id, entry.queue);
        }
        for (const auto& [id, queue] : targets) {
            queue->async([weak = this->weak_from_this(), id = id, values = std::make_tuple(args...)] {
                if (auto self = weak.lock()) self->call(id, values);
            });
        }
    }

private:
    struct Entry {
        std::shared_ptr<SerialQueue> queue;
        Handler handler;
    };

    class Token final : public Observation {
    public:
        Token(std::weak_ptr<ObserverList> observers, uint64_t id) : observers_(std::move(observers)), id_(id) {}
        ~Token() override {
            if (auto observers = observers_.lock()) observers->remove(id_);
        }

    private:
        const std::weak_ptr<ObserverList> observers_;
        const uint64_t id_;
    };

    void remove(uint64_t id) {
        std::lock_guard guard(lock);
        entries_.erase(id);
    }

    void call(uint64_t id, const std::tuple<std::decay_t<Args>...>& values) {
        Handler handler;
        {
            std::lock_guard guard(lock);
            auto found = entries_.find(id);
            if (found == entries_.end()) return;
            handler = found->second.handler;
        }
        if (handler) std::apply(handler, values);
    }

    std::mutex lock;
    std::map<uint64_t, Entry> entries_;
    uint64_t nextID_ = 1;
};

}  // namespace lumivane::platform
