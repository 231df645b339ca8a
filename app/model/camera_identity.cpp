/*
 * Decides which connected cameras count as the same unit. Serials are read character by character
 * as UTF-8, trimmed and tested; `serialKey` joins one that passes to the vendor and product parsed
 * from the camera's ID, and `markDuplicates` groups cameras by that key. `findMovedCamera`
 * compares usable serials directly among cameras of one vendor and product, then falls back on
 * which IDs are new.
 */
#include "app/model/camera_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "app/controls/usb_identity.h"

namespace lumivane::model {

namespace {

// One character of a text read as UTF-8: its code point, or for a byte that starts no valid
// sequence, that byte marked as such (so two different stray bytes stay two characters).
struct Character {
    char32_t value;
    size_t size;
    bool valid;
};

// One past the last code point, so a stray byte 0xE9 becomes 0x1100E9 and can't be taken for the
// character U+00E9.
constexpr char32_t strayByteMark = 0x110000;

// The lead byte gives the length and top bits, and each following byte adds six more: 0xC3 0xA9
// gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, size 2. `at` must lie inside the text.
Character characterAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const Character stray{strayByteMark + lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    size_t size;
    char32_t value;
    // The lowest value that needs this many bytes. 0xC1 0x81 decodes to 0x41, which is below 0x80,
    // so its lead byte counts as stray.
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        size = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return stray;
    }
    // A sequence cut off by the end of the text makes only its lead byte stray; reading resumes at
    // the next byte.
    if (at + size > text.size()) return stray;
    for (size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return stray;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Over-long forms, surrogates and values past the last code point are no characters.
    if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return stray;
    return {value, size, true};
}

// White space and line ends as Unicode counts them (the separators, tabs and line feeds).
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<Character> characters(std::string_view text) {
    std::vector<Character> result;
    for (size_t at = 0; at < text.size();) {
        result.push_back(characterAt(text, at));
        at += result.back().size;
    }
    return result;
}

std::string trimmed(const std::string& text) {
    const auto all = characters(text);
    size_t begin = 0;
    size_t end = all.size();
    while (begin < end && all[begin].valid && isWhitespaceOrNewline(all[begin].value)) ++begin;
    while (end > begin && all[end - 1].valid && isWhitespaceOrNewline(all[end - 1].value)) --end;
    // `begin` and `end` count characters while `substr` counts bytes, so the sizes are summed. For
    // text that is all white space, `from` equals the text's size and the length is 0, which gives
    // an empty string.
    size_t from = 0;
    for (size_t i = 0; i < begin; ++i) from += all[i].size;
    size_t length = 0;
    for (size_t i = begin; i < end; ++i) length += all[i].size;
    return text.substr(from, length);
}

size_t distinctCharacters(const std::string& text) {
    std::set<char32_t> seen;
    for (const auto& c : characters(text)) seen.insert(c.value);
    return seen.size();
}

// The text as valid UTF-8: every byte that starts no valid sequence becomes U+FFFD, the rest is
// kept exactly.
std::string validUTF8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Character c = characterAt(text, at);
        if (c.valid) {
            result.append(text, at, c.size);
        } else {
            result += "\xEF\xBF\xBD";
        }
        at += c.size;
    }
    return result;
}

std::string lowercased(std::string text) {
    // `std::tolower` is undefined for negative values other than EOF, hence the cast. It works
    // byte by byte, which is enough for the ASCII placeholders.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Entries must be in lower case, because `usableSerial` lowers the serial before it looks here.
const std::set<std::string>& placeholderSerials() {
    static const std::set<std::string> serials{
        "0123456789abcdef", "0123456789", "123456789", "1234567890", "123456",
        "12345678",         "abcdef",     "serial number", "serialnumber", "none",
        "n/a",              "na",         "unknown",   "default string", "not available",
    };
    return serials;
}

std::string hex(uint16_t value) {
    // Four digits at most and the terminator fit; 0x0012 gives "12".
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::optional<std::string> usableSerial(const std::optional<std::string>& serial) {
    if (!serial) return std::nullopt;
    // Trimming comes first so that padding can't hide a placeholder: " N/A " becomes "N/A",
    // matches "n/a" and gives none. The value returned keeps its case.
    std::string value = trimmed(*serial);
    if (value.empty()) return std::nullopt;
    if (distinctCharacters(value) < 2) return std::nullopt;
    if (placeholderSerials().contains(lowercased(value))) return std::nullopt;
    return value;
}

std::string serialKey(const std::string& cameraID, const std::optional<std::string>& serial) {
    const auto usable = usableSerial(serial);
    const auto identity = controls::parseUniqueID(cameraID);
    // The serial goes last in the key, so a colon inside it can't shift the other fields.
    if (!usable || !identity) return cameraID;
    // The serial comes from the device as it likes; a key is always valid UTF-8, so that it can be
    // saved.
    return "usb:" + hex(identity->vendor) + ":" + hex(identity->product) + ":" + validUTF8(*usable);
}

MarkedCameras markDuplicates(const std::vector<CameraRef>& cameras, DuplicateSerials& duplicates) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& camera : cameras) {
        if (!camera.serial) continue;
        const std::string key = serialKey(camera.id, camera.serial);
        // A key equal to the ID means the serial or the ID was not usable; such cameras are not
        // grouped.
        if (key != camera.id) groups[key].push_back(camera.id);
    }
    MarkedCameras result;
    for (auto& [key, ids] : groups) {
        // Two cameras with key K add K to `known` and are reported once. If only one of them is
        // connected at a later call, it is still marked, but `newlyFound` stays empty.
        if (ids.size() >= 2 && !duplicates.known.contains(key)) {
            duplicates.known.insert(key);
            result.newlyFound.emplace(key, std::move(ids));
        }
    }
    for (const auto& camera : cameras) {
        const std::string key = camera.serial ? serialKey(camera.id, camera.serial) : camera.id;
        if (duplicates.known.contains(key)) {
            result.cameras.push_back({camera.id, camera.name, std::nullopt, key});
        } else {
            result.cameras.push_back(camera);
        }
    }
    return result;
}

std::optional<CameraRef> findMovedCamera(const std::string& selectedID, const std::optional<std::string>& rememberedSerial,
                                         const std::vector<CameraRef>& cameras,
                                         const std::set<std::string>& previousIDs) {
    const auto selected = controls::parseUniqueID(selectedID);
    if (!selected) return std::nullopt;
    // Pointers into `cameras`, valid for this call only; the answer is returned as a copy.
    std::vector<const CameraRef*> sameModel;
    for (const auto& camera : cameras) {
        const auto identity = controls::parseUniqueID(camera.id);
        if (identity && identity->vendor == selected->vendor && identity->product == selected->product) {
            sameModel.push_back(&camera);
        }
    }
    const auto remembered = usableSerial(rememberedSerial);
    if (remembered) {
        std::vector<const CameraRef*> matches;
        for (const auto* camera : sameModel) {
            if (usableSerial(camera->serial) == remembered) matches.push_back(camera);
        }
        if (matches.size() == 1) {
            if (matches[0]->id != selectedID) return *matches[0];
            return std::nullopt;
        }
        // Two units with the remembered serial can't be told apart, so the selection stays rather
        // than move to a guess.
        if (matches.size() >= 2) return std::nullopt;
    }
    // This follows the serial match on purpose: if another unit now has the selected ID, the
    // serial has already led to the one that moved.
    if (std::any_of(cameras.begin(), cameras.end(), [&](const CameraRef& c) { return c.id == selectedID; })) {
        return std::nullopt;
    }
    std::vector<const CameraRef*> candidates;
    for (const auto* camera : sameModel) {
        if (previousIDs.contains(camera->id)) continue;
        // A camera with another usable serial is a different unit, since an equal one would have
        // matched above. One without a usable serial stays a candidate.
        if (remembered && usableSerial(camera->serial)) continue;
        candidates.push_back(camera);
    }
    // With two new cameras of the model there is no telling which was selected, so none is chosen.
    if (candidates.size() == 1) return *candidates[0];
    return std::nullopt;
}

}  // namespace lumivane::model
