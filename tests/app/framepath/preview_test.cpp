/*
 * Follows preview frames from a relay to a display surface, and checks when a host view connects
 * the two. The relay tests push frames through show and read back what the simulated surface
 * recorded. The host view tests send window events and move virtual time, then probe whether the
 * view's surface is attached to the model's relay. Attaching waits for a settle time that runs on
 * the scheduler, while detaching has to happen inside the event itself.
 */
#include <gtest/gtest.h>

#include "app/framepath/preview_host_view.h"
#include "app/framepath/preview_relay.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_display_surface.h"

namespace lumivane::framepath {
namespace {

using namespace std::chrono_literals;

// The picture is static, so frames from separate calls share one pixel buffer and differ in sample
// object and timestamp. The decode time is invalid on purpose, and the relay's copy is expected to
// keep it so.
std::shared_ptr<platform::SampleBuffer> canvasFrame(int64_t ptsNs) {
    static auto picture = platform::PixelBuffer::create({.width = 64, .height = 36, .pixelFormat = platform::pixel_format::bgra});
    return platform::SampleBuffer::createReadyWithImageBuffer(
        picture, platform::FormatDescription::createForImageBuffer(*picture),
        {platform::MediaTime::make(1, 30), platform::MediaTime::fromNanoseconds(ptsNs), platform::MediaTime::invalidTime()});
}

TEST(PreviewRelayTest, ShowsADisplayCopyThatSharesThePixels) {
    PreviewRelay relay;
    auto surface = std::make_shared<sim::SimDisplaySurface>();
    const auto frame = canvasFrame(5'000);
    relay.show(frame);  // nothing attached
    relay.attach(surface);
    relay.show(frame);
    // One entry after two show calls: the frame sent before attach was dropped, not held for
    // later.
    ASSERT_EQ(surface->enqueued().size(), 1u);
    const auto copy = surface->enqueued()[0];
    // The display-immediately mark needs a sample object of its own, because the original frame
    // must stay unmarked. Picture and format are shared, so no pixels are copied.
    EXPECT_NE(copy, frame);
    EXPECT_EQ(copy->imageBuffer(), frame->imageBuffer());
    EXPECT_EQ(copy->formatDescription(), frame->formatDescription());
    EXPECT_EQ(copy->presentationTimeStamp(), frame->presentationTimeStamp());
    EXPECT_EQ(copy->duration(), frame->duration());
    EXPECT_FALSE(copy->decodeTimeStamp().isValid());
    EXPECT_EQ(copy->sampleAttachments().getAs<bool>(platform::attachment_key::displayImmediately), true);
    EXPECT_FALSE(frame->sampleAttachments().get(platform::attachment_key::displayImmediately).has_value());
}

TEST(PreviewRelayTest, FrameWithoutAPictureIsNotShown) {
    PreviewRelay relay;
    auto surface = std::make_shared<sim::SimDisplaySurface>();
    relay.attach(surface);
    relay.show(platform::SampleBuffer::createWithoutImage({}));
    EXPECT_TRUE(surface->enqueued().empty());
}

TEST(PreviewRelayTest, FailedSurfaceIsFlushedBeforeTheNextFrame) {
    PreviewRelay relay;
    auto surface = std::make_shared<sim::SimDisplaySurface>();
    relay.attach(surface);
    relay.show(canvasFrame(1));
    EXPECT_EQ(surface->flushes(), 0);
    surface->fail();
    relay.show(canvasFrame(2));
    // The flush comes with the next show after the failure, so the count goes from 0 to 1, and the
    // second frame is still enqueued after it.
    EXPECT_EQ(surface->flushes(), 1);
    EXPECT_EQ(surface->enqueued().size(), 2u);
}

TEST(PreviewRelayTest, ReattachingTheSameSurfaceKeepsItsPictureAndSwitchingRemovesIt) {
    PreviewRelay relay;
    auto first = std::make_shared<sim::SimDisplaySurface>();
    auto second = std::make_shared<sim::SimDisplaySurface>();
    relay.attach(first);
    relay.show(canvasFrame(1));
    // Attaching the surface that is already attached must change nothing; clearing it here would
    // blank a running preview.
    relay.attach(first);
    EXPECT_EQ(first->removals(), 0);
    EXPECT_NE(first->shown(), nullptr);
    relay.attach(second);
    // The surface left behind is cleared, or it would go on showing its last frame.
    EXPECT_EQ(first->removals(), 1);
    EXPECT_EQ(first->shown(), nullptr);
    relay.show(canvasFrame(2));
    EXPECT_EQ(first->enqueued().size(), 1u);
    EXPECT_EQ(second->enqueued().size(), 1u);
    // Null detaches and also counts as a switch: the second surface is cleared, and the third
    // frame reaches nobody, so its count stays at 1.
    relay.attach(nullptr);
    EXPECT_EQ(second->removals(), 1);
    relay.show(canvasFrame(3));
    EXPECT_EQ(second->enqueued().size(), 1u);
}

// The model's side of the preview: its relay and the visibility flag, with every change recorded.
class FakeOwner final : public PreviewOwner {
public:
    PreviewRelay& previewRelay() override { return relay; }
    void setPreviewVisible(bool visible) override { changes.push_back(visible); }

    PreviewRelay relay;
    // Repeats are recorded too, so a test can tell a redundant notification from a real change.
    std::vector<bool> changes;
};

class PreviewHostViewTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<FakeOwner> model = std::make_shared<FakeOwner>();
    std::shared_ptr<sim::SimDisplaySurface> surface = std::make_shared<sim::SimDisplaySurface>();
    std::shared_ptr<sim::SimPreviewWindow> window = std::make_shared<sim::SimPreviewWindow>();
    // Declared last because its initializer reads the model, surface and scheduler, and members
    // are initialized in declaration order.
    std::shared_ptr<PreviewHostView> view =
        PreviewHostView::create(model, false, surface, scheduler->makeSerialQueue("main"));

    // Whether a frame sent now would reach this view's surface.
    bool receivesFrames() {
        // The probe sends a real frame, so when the view is attached it also adds one entry to the
        // surface.
        const size_t before = surface->enqueued().size();
        model->relay.show(canvasFrame(static_cast<int64_t>(scheduler->nowNs())));
        return surface->enqueued().size() > before;
    }
};

TEST_F(PreviewHostViewTest, AttachesFourTenthsOfASecondAfterTheWindowShows) {
    view->movedToWindow(window);
    // One nanosecond short of 400 ms; the 1 ns step below lands exactly on the deadline, which
    // pins the delay from both sides.
    scheduler->advance(399'999'999ns);
    EXPECT_FALSE(receivesFrames());
    EXPECT_TRUE(model->changes.empty());
    scheduler->advance(1ns);
    EXPECT_TRUE(receivesFrames());
    EXPECT_EQ(model->changes, std::vector<bool>{true});
}

TEST_F(PreviewHostViewTest, CoveringDetachesAtOnceAndUncoveringAttachesAfterTheSettle) {
    view->movedToWindow(window);
    scheduler->advance(1s);
    window->changeOcclusion(false);
    // No time passes between the event and the probe, so the detach cannot be a scheduled one.
    EXPECT_FALSE(receivesFrames());
    EXPECT_EQ(model->changes, (std::vector<bool>{true, false}));
    window->changeOcclusion(true);
    scheduler->advance(300ms);
    EXPECT_FALSE(receivesFrames());
    scheduler->advance(100ms);
    EXPECT_TRUE(receivesFrames());
}

TEST_F(PreviewHostViewTest, AnyEventWithinTheSettleCancelsThePendingAttach) {
    struct Case {
        const char* name;
        std::function<void()> event;
    };
    const Case cases[] = {
        {"window closes", [&] { window->close(); }},
        {"view dismantled", [&] { view->dismantle(); }},
        {"moved out of the window", [&] { view->movedToWindow(nullptr); }},
        {"window hidden",
         [&] {
             // The event says the window is uncovered while the window's own flag says it is
             // hidden; the view must not attach on the event alone.
             window->visible = false;
             window->changeOcclusion(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one view and one window, so visibility and attachment are reset first. A
        // surface left attached would make the probe below true for the wrong reason.
        window->visible = true;
        model->relay.attach(nullptr);
        view->movedToWindow(window);
        // 200 ms falls inside the 400 ms settle, and the further second goes well past it, so an
        // attach that was not cancelled would have run by the probe.
        scheduler->advance(200ms);
        c.event();
        scheduler->advance(1s);
        EXPECT_FALSE(receivesFrames());
        EXPECT_EQ(model->changes.back(), false);
    }
}

TEST_F(PreviewHostViewTest, SecondOcclusionEventRestartsTheSettle) {
    view->movedToWindow(window);
    scheduler->advance(300ms);
    window->changeOcclusion(true);
    scheduler->advance(300ms);
    // 600 ms have passed since the window showed, beyond the first deadline of 400 ms. The event
    // at 300 ms moved the deadline to 700 ms, which the next 100 ms reach.
    EXPECT_FALSE(receivesFrames());
    scheduler->advance(100ms);
    EXPECT_TRUE(receivesFrames());
    EXPECT_EQ(model->changes, std::vector<bool>{true});
}

TEST_F(PreviewHostViewTest, MirroringChangesOnlyTheSurfaceTransform) {
    view->movedToWindow(window);
    scheduler->advance(1s);
    EXPECT_EQ(surface->transform(), platform::SurfaceTransform::identity());
    view->update(true);
    EXPECT_EQ(surface->transform(), platform::SurfaceTransform::mirror());
    const auto frame = canvasFrame(7);
    model->relay.show(frame);
    // Mirroring is a property of the surface, so the frame's picture is passed on untouched, and
    // no removal means the update did not reattach.
    EXPECT_EQ(surface->enqueued().back()->imageBuffer(), frame->imageBuffer());
    EXPECT_FALSE(frame->sampleAttachments().get(platform::attachment_key::displayImmediately).has_value());
    EXPECT_EQ(surface->removals(), 0);
    view->update(false);
    EXPECT_EQ(surface->transform(), platform::SurfaceTransform::identity());
}

TEST_F(PreviewHostViewTest, EventsOfAWindowTheViewLeftDoNotReachIt) {
    auto previous = window;
    auto next = std::make_shared<sim::SimPreviewWindow>();
    view->movedToWindow(previous);
    scheduler->advance(1s);
    view->movedToWindow(next);
    scheduler->advance(1s);
    ASSERT_TRUE(receivesFrames());
    // The previous window closes late, and is covered: the new preview stays attached.
    previous->close();
    previous->changeOcclusion(false);
    scheduler->advance(1s);
    EXPECT_TRUE(receivesFrames());
    EXPECT_EQ(model->changes.back(), true);
    // No observers left means that moving to the next window ended the registration.
    EXPECT_EQ(previous->observerCount(), 0u);
    // Its own window's events still do.
    next->close();
    EXPECT_FALSE(receivesFrames());
}

TEST_F(PreviewHostViewTest, TheViewHoldsTheModelWeaklyAndLeavesItAloneOnceGone) {
    view->movedToWindow(window);
    const std::weak_ptr<FakeOwner> held = model;
    model.reset();
    EXPECT_TRUE(held.expired());  // the view kept nothing alive
    scheduler->advance(1s);       // the pending attach finds no model
    window->changeOcclusion(false);
    view->dismantle();
    // The receivesFrames probe needs the model, which is gone, so the surface's own records are
    // read instead.
    EXPECT_EQ(surface->removals(), 0);
    EXPECT_TRUE(surface->enqueued().empty());
}

}  // namespace
}  // namespace lumivane::framepath
