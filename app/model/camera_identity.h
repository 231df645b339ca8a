#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/camera_ref.h"

// The rules by which the app recognises one physical camera across disconnects, port changes and
// restarts: trustworthy serial numbers, serial keys, serials shared by several units, and a
// selected camera that came back under a new ID. Pure functions; any thread.
namespace lumivane::model {

// The serial keys seen on two or more connected cameras at once. Only grows. Value type.
struct DuplicateSerials {
    std::set<std::string> known;
    friend bool operator==(const DuplicateSerials&, const DuplicateSerials&) = default;
};

// The serial trimmed of Unicode white space and line ends when it identifies a camera: not empty,
// at least two distinct characters (not bytes), and not one of the placeholder serials
// manufacturers ship.
std::optional<std::string> usableSerial(const std::optional<std::string>& serial);

// "usb:<vendor>:<product>:<serial>" (hexadecimal in lower case without leading zeros) for a USB
// camera with a usable serial; the camera's ID otherwise. The USB port does not enter the key. A
// serial that is not valid UTF-8 has each stray byte replaced by U+FFFD, so that the key can always
// be saved; valid serials are kept exactly.
std::string serialKey(const std::string& cameraID, const std::optional<std::string>& serial);

struct MarkedCameras {
    std::vector<CameraRef> cameras;
    // Serial keys learned as shared by this call, with the IDs of the cameras that share them.
    std::map<std::string, std::vector<std::string>> newlyFound;
};

// Learns serial keys carried by two or more of the cameras and marks every camera whose key is
// known to be shared: no serial, the key in `sharedSerialKey`.
MarkedCameras markDuplicates(const std::vector<CameraRef>& cameras, DuplicateSerials& duplicates);

// The camera the selection should move to because the selected camera came back under a new ID:
// followed by its serial when it has a trustworthy one, else only when exactly one new camera of
// the same model appeared while the selected one is missing.
std::optional<CameraRef> findMovedCamera(const std::string& selectedID, const std::optional<std::string>& rememberedSerial,
                                         const std::vector<CameraRef>& cameras,
                                         const std::set<std::string>& previousIDs);

}  // namespace lumivane::model
