// The real extension on a private PipeWire, read by GStreamer's pipewiresrc, fed by the app's side
// as a separate process.

#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/platform/linux/real_system_fixture.h"

namespace lumivane::linux_test {
namespace {

using ExtensionProcessTest = RealSystemTest;

TEST_F(ExtensionProcessTest, PlaceholderArrivesUniformDarkGreyAtAboutThirtyFramesPerSecondAndReadersReachTheLog) {
    startExtension(sinkClientExecutable);
    {
        // The reference is dead once readers.clear() below destroys the process, so its use is
        // kept inside this block.
        auto& reader = startReader();
        ReceivedFrame frame;
        std::chrono::steady_clock::time_point settled;
        int placeholders = 0;
        for (int i = 0; i < 45; ++i) {
            ASSERT_TRUE(readFrame(reader, frame)) << "frame " << i << "\n" << extensionLog();
            placeholders += isPlaceholder(frame.bytes.data()) ? 1 : 0;
            // Frame 14 is the fifteenth; from it to frame 44 there are 30 intervals, so if they
            // take 1.0 s the rate comes out as 30.0.
            if (i == 14) settled = frame.at;
        }
        EXPECT_EQ(placeholders, 45);
        // The rate over the last 30 frames, after start-up: 30 per second, with room for a loaded machine.
        const double rate = 30 / std::chrono::duration<double>(frame.at - settled).count();
        EXPECT_GT(rate, 20.0);
        EXPECT_LT(rate, 40.0);
        EXPECT_TRUE(waitForLog("[frames] reader started (readers 1, sink not active)")) << extensionLog();
        // No client was started, so nothing may be accepted or refused and the sink stays
        // inactive.
        EXPECT_TRUE(waitForLog("[frames] frames in the last second: accepted 0, refused 0; sink not active"));
        readers.clear();
    }
    EXPECT_TRUE(waitForLog("[frames] reader stopped (readers 0)")) << extensionLog();
}

TEST_F(ExtensionProcessTest, FramesFedByTheAppArriveUnchanged) {
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    // One frame read first proves that the reader is attached to the camera before the app's side
    // starts.
    ASSERT_TRUE(readFrame(reader));
    auto& client = startClient(20);
    // waitForOutput() also returns what it has on a timeout or when the output ends, so the text
    // is searched again here.
    EXPECT_NE(waitForOutput(client, "feeding", 10s).find("feeding"), std::string::npos);
    EXPECT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();
    EXPECT_TRUE(waitForLog("[sink] sink client pid " + std::to_string(client.pid()) +
                           " signingID app.lumivane.Lumivane policy allows"))
        << extensionLog();
    EXPECT_TRUE(waitForLog("[frames] frames in the last second: accepted "));
}

TEST_F(ExtensionProcessTest, AProcessThatIsNotTheInstalledAppIsRefusedAsTheSinksClient) {
    // The same program, run from another file: not the app the extension was told of.
    const auto copy = directory / "lumivane";
    // The bytes are the same and only the path differs, so the refusal has to rest on which file
    // is running, not on its contents.
    std::filesystem::copy_file(sinkClientExecutable, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));

    auto& impostor = startClient(3, copy);
    const std::string output = waitForOutput(impostor, "open failed", 10s);
    EXPECT_NE(output.find("open failed: it refused to start the input stream (status "), std::string::npos) << output;
    EXPECT_TRUE(waitForLog("sink client pid " + std::to_string(impostor.pid()) + " refused: ")) << extensionLog();
    // Meanwhile the readers see the placeholder only.
    for (int i = 0; i < 30; ++i) {
        auto frame = readFrame(reader);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(isPlaceholder(frame->bytes.data()));
    }
    // Status 3 stands for the refused open, not for the 3 seconds asked for: in the takeover test
    // a client given 3 seconds and let in ends with 0.
    EXPECT_EQ(impostor.wait(10s), 3);
    EXPECT_EQ(extensionLog().find("policy allows"), std::string::npos);
}

TEST_F(ExtensionProcessTest, KillingTheAppBringsThePlaceholderBackSoonAndTheExtensionKeepsServing) {
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));
    auto& client = startClient(30);
    ASSERT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();

    // SIGKILL gives the client no chance to say that it stops; the extension has to notice by
    // itself.
    client.signal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    // Pictures already on their way through the pipe are read and passed over first; the time
    // compared below is that of the first placeholder read.
    auto placeholder = readUntil(reader, isPlaceholder, 5s);
    ASSERT_TRUE(placeholder) << extensionLog();
    // Half a second without frames, plus the way through PipeWire and GStreamer.
    EXPECT_LT(placeholder->at - killed, 1500ms);
    EXPECT_TRUE(extension->running());

    auto& again = startClient(30);
    // The same reader goes on, so the new client's pictures must reach it without the reader
    // starting over.
    EXPECT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();
    EXPECT_TRUE(waitForLog("[sink] sink client pid " + std::to_string(again.pid())));
}

TEST_F(ExtensionProcessTest, TheAppSurvivesTheExtensionBeingKilledAndStartedAgain) {
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));
    startClient(40);
    ASSERT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();

    // The killed process is waited for before the next one replaces it in extension, and the
    // reader of its camera is dropped, since a fresh one is started for the camera that the next
    // extension publishes.
    extension->signal(SIGKILL);
    extension->wait(5s);
    readers.clear();
    startExtension(sinkClientExecutable);
    auto& newReader = startReader();
    // The client was not started again, so its pictures can only arrive if it connected to the new
    // extension by itself.
    EXPECT_TRUE(readUntil(newReader, isKnownPicture, 15s)) << extensionLog();
}

TEST_F(ExtensionProcessTest, ACopyThatDeletedItselfAndPlantedItsDeletedNameAsALinkToTheAppIsRefused) {
    // The kernel names a deleted executable "<path> (deleted)"; a link of that name pointing at the
    // app must not pass for the app.
    const auto copy = directory / "impostor";
    std::filesystem::copy_file(sinkClientExecutable, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));

    // With the copy at /tmp/x/impostor, the link is "/tmp/x/impostor (deleted)" and leads to the
    // app. Following the kernel's name as a path would end at the app's executable and let the
    // copy in, so the name has to be judged as it stands.
    auto& impostor = startClient(3, copy, {"--plant-deleted-link", sinkClientExecutable.string()});
    const std::string output = waitForOutput(impostor, "open failed", 10s);
    EXPECT_NE(output.find("open failed: it refused to start the input stream (status "), std::string::npos) << output;
    // Without the link in place, the refusal would prove no more than the test with a plain copy
    // does.
    EXPECT_TRUE(std::filesystem::is_symlink(copy.string() + " (deleted)"));
    // The log names what the process ran when it was checked.
    EXPECT_TRUE(waitForLog("sink client pid " + std::to_string(impostor.pid()) + " refused: " + copy.string() +
                           " (deleted) is not " + sinkClientExecutable.string()))
        << extensionLog();
    EXPECT_EQ(extensionLog().find("policy allows"), std::string::npos);
    EXPECT_EQ(impostor.wait(10s), 3);
}

TEST_F(ExtensionProcessTest, ASecondAppSideProcessTakesTheSinkAndTheFirstGetsItBackWhenTheSecondStops) {
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));
    auto& first = startClient(40);
    ASSERT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();

    // The inverted picture tells the second client's frames from the first's in the same stream.
    // Its 3 seconds are well inside the first's 40, so the first is still feeding when the second
    // ends.
    auto& second = startClient(3, sinkClientExecutable, {"--inverted"});
    EXPECT_TRUE(readUntil(reader, isInvertedPicture, 10s)) << extensionLog();
    EXPECT_TRUE(waitForLog("sink client pid " + std::to_string(second.pid()) + " takes the sink over from pid " +
                           std::to_string(first.pid())))
        << extensionLog();

    EXPECT_EQ(second.wait(10s), 0);
    // Straight back: from the second's pictures to the first's without the placeholder between.
    int placeholders = 0;
    auto back = readUntil(
        reader,
        [&](const uint8_t* frame) {
            // Counted inside the test function because readUntil() hands back only the frame that
            // passes; the frames before it can be seen here alone.
            placeholders += isPlaceholder(frame) ? 1 : 0;
            return isKnownPicture(frame);
        },
        10s);
    ASSERT_TRUE(back) << extensionLog();
    EXPECT_EQ(placeholders, 0);
    EXPECT_TRUE(waitForLog("the sink returns to pid " + std::to_string(first.pid()))) << extensionLog();
}

TEST_F(ExtensionProcessTest, WhenPipeWireDiesAndComesBackTheExtensionPublishesItsCameraAgain) {
    startExtension(sinkClientExecutable);
    // Sixty seconds carry the client across the outage; it is not started again.
    startClient(60);
    {
        auto& reader = startReader();
        ASSERT_TRUE(readUntil(reader, isKnownPicture, 10s)) << extensionLog();
    }
    session->kill();
    readers.clear();
    EXPECT_TRUE(waitForLog("PipeWire went away; waiting for it to come back")) << extensionLog();
    EXPECT_TRUE(waitForLog("reader stopped (readers 0)")) << extensionLog();

    ASSERT_EQ(session->restart(), std::nullopt);
    EXPECT_TRUE(waitForLog("PipeWire is back: the camera \"lumivane\" is published again")) << extensionLog();
    auto& reader = startReader();
    EXPECT_TRUE(readUntil(reader, isKnownPicture, 15s)) << extensionLog();
    EXPECT_TRUE(extension->running());
}

TEST_F(ExtensionProcessTest, ASecondExtensionStartedWhileTheFirstIsStoppedPublishesNothingAndEndsAtOnce) {
    startExtension(sinkClientExecutable);
    // Stopped, the first extension still holds its socket but cannot answer. The second must see
    // that the place is taken without needing a reply.
    extension->signal(SIGSTOP);
    auto second = ChildProcess::start({extensionExecutable.string(), "--app", sinkClientExecutable.string()},
                                      ChildProcess::Output::file, directory / "second.log");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait(5s), 1);
    std::ifstream in(directory / "second.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("another extension already serves " + socketPath().string()), std::string::npos)
        << text.str();
    // It never got as far as PipeWire.
    EXPECT_EQ(text.str().find("PipeWire"), std::string::npos) << text.str();
    // The first has to run again before a reader can get a frame from it; that frame shows that it
    // still serves after the second's attempt.
    extension->signal(SIGCONT);
    auto& reader = startReader();
    EXPECT_TRUE(readFrame(reader)) << extensionLog();
}

TEST_F(ExtensionProcessTest, AnExtensionWaitingForPipeWireToComeBackEndsOnSigterm) {
    startExtension(sinkClientExecutable);
    auto& reader = startReader();
    ASSERT_TRUE(readFrame(reader));
    session->kill();
    readers.clear();
    EXPECT_TRUE(waitForLog("PipeWire went away; waiting for it to come back")) << extensionLog();
    // The signal comes while the extension waits for PipeWire, so that wait must not hold it up;
    // status 0 within 5 s is an orderly end.
    extension->signal(SIGTERM);
    EXPECT_EQ(extension->wait(5s), 0);
}

}  // namespace
}  // namespace lumivane::linux_test
