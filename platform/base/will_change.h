#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace lumivane::platform {

// The observers of an observable object, told just before one of its published fields changes so
// that they re-read it afterwards. Main queue only.
class WillChange {
public:
    using Token = uint64_t;

    Token observe(std::function<void()> observer) {
        observers_.emplace(++lastToken_, std::move(observer));
        return lastToken_;
    }
    void stopObserving(Token token) { observers_.erase(token); }

    // Announces the change and applies it, when `value` differs from `field`.
    template <typename T, typename U>
    void assign(T& field, U&& value) {
        if (field == value) return;
        announce();
        field = std::forward<U>(value);
    }

    void announce() const {
        const auto observers = observers_;  // an observer may stop observing while told
        for (const auto& [token, observer] : observers) observer();
    }

private:
    std::map<Token, std::function<void()>> observers_;
    Token lastToken_ = 0;
};

}  // namespace lumivane::platform
