/*
 * Turns a UVCError into its user-facing text: a transfer error returns the text it was built with,
 * the other cases a fixed sentence.
 */
#include "app/controls/uvc_error.h"

#include "platform/base/overloaded.h"

namespace lumivane::controls {

std::string UVCError::description() const {
    // All lambdas must return the same type, hence the std::string around the literals. A new case
    // needs its own lambda here to compile.
    return std::visit(platform::Overloaded{
                          [](const Transfer& e) { return e.text; },
                          [](const BadIdentifier&) {
                              return std::string("This camera isn't a USB camera, so it has no UVC controls.");
                          },
                          [](const NotFound&) { return std::string("The camera isn't on the USB bus."); },
                          [](const NotUVC&) {
                              return std::string("The camera doesn't describe any standard UVC controls.");
                          },
                      },
                      value);
}

}  // namespace lumivane::controls
