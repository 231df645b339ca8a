#include "app/framepath/sink_open_failure.h"

namespace lumivane::framepath {

namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::string SinkOpenFailure::description() const {
    return std::visit(Overloaded{
                          [](const QueueUnavailable& f) {
                              return "its frame queue wasn't available (status " + std::to_string(f.status) + ")";
                          },
                          [](const StartFailed& f) {
                              return "it refused to start the input stream (status " + std::to_string(f.status) + ")";
                          },
                          [](const DeviceNotFound&) {
                              return std::string("the virtual camera isn't among the system's cameras");
                          },
                          [](const NoSinkStream&) { return std::string("it has no input stream"); },
                      },
                      value);
}

}  // namespace lumivane::framepath
