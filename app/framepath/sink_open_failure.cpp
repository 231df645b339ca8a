/*
 * Turns an open failure into its text by visiting the variant with one lambda for each case, so a
 * case added to the variant doesn't compile until it has a text here.
 */
#include "app/framepath/sink_open_failure.h"

#include "platform/base/overloaded.h"

namespace lumivane::framepath {

std::string SinkOpenFailure::description() const {
    return std::visit(platform::Overloaded{
                          [](const QueueUnavailable& f) {
                              return "its frame queue wasn't available (status " + std::to_string(f.status) + ")";
                          },
                          [](const StartFailed& f) {
                              return "it refused to start the input stream (status " + std::to_string(f.status) + ")";
                          },
                          [](const DeviceNotFound&) {
                              // `std::visit` needs the same return type from each lambda; a bare
                              // literal would give `const char*` here.
                              return std::string("the virtual camera isn't among the system's cameras");
                          },
                          [](const NoSinkStream&) { return std::string("it has no input stream"); },
                      },
                      value);
}

}  // namespace lumivane::framepath
