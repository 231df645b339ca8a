#pragma once

#include <string>
#include <variant>

namespace lumivane::controls {

// Why the camera's UVC controls could not be reached or a request failed. Each case has one
// user-facing text. Value type.
struct UVCError {
    // A request or the opening of the device failed; the text says how.
    struct Transfer {
        std::string text;
        friend bool operator==(const Transfer&, const Transfer&) = default;
    };
    struct BadIdentifier {
        friend bool operator==(const BadIdentifier&, const BadIdentifier&) = default;
    };
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    struct NotUVC {
        friend bool operator==(const NotUVC&, const NotUVC&) = default;
    };

    std::variant<Transfer, BadIdentifier, NotFound, NotUVC> value;

    static UVCError transfer(std::string text) { return {Transfer{std::move(text)}}; }
    static UVCError badIdentifier() { return {BadIdentifier{}}; }
    static UVCError notFound() { return {NotFound{}}; }
    static UVCError notUVC() { return {NotUVC{}}; }

    std::string description() const;

    friend bool operator==(const UVCError&, const UVCError&) = default;
};

}  // namespace lumivane::controls
