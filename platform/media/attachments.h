#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace lumivane::platform {

// The clean aperture of a picture: the part meant to be shown, centred unless offset.
struct CleanAperture {
    double width = 0;
    double height = 0;
    double horizontalOffset = 0;
    double verticalOffset = 0;

    friend bool operator==(const CleanAperture&, const CleanAperture&) = default;
};

using AttachmentValue = std::variant<bool, int64_t, double, std::string, CleanAperture>;

namespace attachment_key {
inline constexpr const char* cleanAperture = "CleanAperture";
inline constexpr const char* displayImmediately = "DisplayImmediately";
// The size of the camera's picture a smaller picture was decoded from (int64 each).
inline constexpr const char* cameraPictureWidth = "CameraPictureWidth";
inline constexpr const char* cameraPictureHeight = "CameraPictureHeight";
}  // namespace attachment_key

// Keyed values attached to a buffer. Any thread: guarded by `lock`.
class Attachments {
public:
    Attachments() = default;
    Attachments(const Attachments& other);
    Attachments& operator=(const Attachments& other);

    void set(const std::string& key, AttachmentValue value);
    void remove(const std::string& key);
    void removeAll();
    std::optional<AttachmentValue> get(const std::string& key) const;
    // Copies every attachment of this set into `target`, replacing values with the same key.
    void propagateTo(Attachments& target) const;

    template <typename T>
    std::optional<T> getAs(const std::string& key) const {
        auto value = get(key);
        if (!value) return std::nullopt;
        if (const T* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;
    }

private:
    mutable std::mutex lock;
    std::map<std::string, AttachmentValue> values;
};

}  // namespace lumivane::platform
