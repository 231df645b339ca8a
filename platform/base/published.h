#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace lumivane::platform {

// A published field of an observable object: observers hear of every change of its value, after
// the value was stored, and never of an assignment that changes nothing. Only the owner assigns.
// Main queue only: the owner assigns on the main queue, so observers are told there.
template <typename T, typename Owner>
class Published {
public:
    using Token = uint64_t;
    using Observer = std::function<void(const T& value)>;

    Published() = default;
    explicit Published(T value) : value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    Token observe(Observer observer) {
        observers_.emplace(++lastToken_, std::move(observer));
        return lastToken_;
    }
    void stopObserving(Token token) { observers_.erase(token); }

private:
    friend Owner;

    // Stores `value` and tells the observers, when it differs from the current one. True when it
    // changed.
    template <typename U>
    bool set(U&& value) {
        if (value_ == value) return false;
        value_ = std::forward<U>(value);
        const auto observers = observers_;  // an observer may stop observing while told
        for (const auto& [token, observer] : observers) observer(value_);
        return true;
    }

    T value_{};
    std::map<Token, Observer> observers_;
    Token lastToken_ = 0;
};

}  // namespace lumivane::platform
