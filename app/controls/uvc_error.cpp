#include "app/controls/uvc_error.h"

namespace lumivane::controls {

namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::string UVCError::description() const {
    return std::visit(Overloaded{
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
