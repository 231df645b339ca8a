/*
 * Pins the exact wording of the sink-open failures, so a changed description has to be changed
 * here too.
 */
#include "app/framepath/sink_open_failure.h"

#include <gtest/gtest.h>

namespace lumivane::framepath {
namespace {

TEST(SinkOpenFailureTest, TextsOfEveryCase) {
    EXPECT_EQ(SinkOpenFailure::queueUnavailable(-50).description(), "its frame queue wasn't available (status -50)");
    // A status of 0 is printed like any other, so the text still shows that no error code came
    // with the missing queue.
    EXPECT_EQ(SinkOpenFailure::queueUnavailable(0).description(), "its frame queue wasn't available (status 0)");
    EXPECT_EQ(SinkOpenFailure::startFailed(1852797029).description(),
              "it refused to start the input stream (status 1852797029)");
    EXPECT_EQ(SinkOpenFailure::deviceNotFound().description(), "the virtual camera isn't among the system's cameras");
    EXPECT_EQ(SinkOpenFailure::noSinkStream().description(), "it has no input stream");
}

}  // namespace
}  // namespace lumivane::framepath
