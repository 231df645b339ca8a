/*
 * Fills in the property values that the sink and source streams share; one that wasn't asked for
 * is left untouched.
 */
#include "extension/stream_properties.h"

namespace lumivane::extension {

using platform::camext::Property;

platform::camext::StreamProperties commonStreamProperties(const platform::camext::PropertySet& properties) {
    platform::camext::StreamProperties values;
    if (properties.contains(Property::streamActiveFormatIndex)) values.activeFormatIndex = 0;
    if (properties.contains(Property::streamFrameDuration)) values.frameDuration = canvasFrameDuration;
    return values;
}

}  // namespace lumivane::extension
