/*
 * Keeps keyed values behind one mutex per object. Copying between two objects takes a snapshot
 * under the source's lock, releases it and then locks the target; as the two locks are never held
 * together, threads copying in opposite directions can't deadlock.
 */
#include "platform/media/attachments.h"

namespace lumivane::platform {

Attachments::Attachments(const Attachments& other) {
    std::lock_guard guard(other.lock);
    values = other.values;
}

Attachments& Attachments::operator=(const Attachments& other) {
    if (this == &other) return *this;
    auto copy = [&] {
        std::lock_guard guard(other.lock);
        return other.values;
    }();
    std::lock_guard guard(lock);
    values = std::move(copy);
    return *this;
}

void Attachments::set(const std::string& key, AttachmentValue value) {
    std::lock_guard guard(lock);
    values.insert_or_assign(key, std::move(value));
}

void Attachments::remove(const std::string& key) {
    std::lock_guard guard(lock);
    values.erase(key);
}

void Attachments::removeAll() {
    std::lock_guard guard(lock);
    values.clear();
}

std::optional<AttachmentValue> Attachments::get(const std::string& key) const {
    std::lock_guard guard(lock);
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    // Returned as a copy, which stays valid when another thread replaces or removes the value.
    return it->second;
}

void Attachments::propagateTo(Attachments& target) const {
    if (this == &target) return;
    auto copy = [&] {
        std::lock_guard guard(lock);
        return values;
    }();
    std::lock_guard guard(target.lock);
    // Keys found only in the target stay: {a: 1} propagated to {a: 2, b: 3} gives {a: 1, b: 3}.
    for (auto& [key, value] : copy) target.values.insert_or_assign(key, std::move(value));
}

}  // namespace lumivane::platform
