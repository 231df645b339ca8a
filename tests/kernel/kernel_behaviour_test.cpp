// The fake kernel checked against the real one: every behaviour of the kernel that the backends'
// tests rely on (V4L2 and sysfs as uvcvideo serves them, uvcvideo's controls, v4l2loopback, the
// file watch and /proc), each run once on the fake kernel (`Fake/…`, with every `scripts/test`)
// and once on the real one inside the kernel VM (`Real/…`, `scripts/test-kernel`). The fake is
// right when both pass. Raw system calls only, through the same seam the backends use.

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/kernel/kernel_under_test.h"

namespace lumivane::kernel_test {
namespace {

using namespace std::chrono_literals;

// The parameter of the whole suite: SetUp builds the kernel it names, and the test bodies then run
// the same for both.
enum class Kind { fake, real };
// Names the kernel in test names and messages.
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::fake ? "fake" : "real"); }

// One open descriptor of a node, closed when the object goes.
class Descriptor {
public:
    // A failed open is kept as a negative fd_, which the tests meet as a failing ioctl. O_NONBLOCK
    // is in the default flags because the streaming tests expect DQBUF to answer -EAGAIN when no
    // frame is ready instead of waiting for one.
    Descriptor(linux_os::SystemCalls& calls, const std::string& path, int flags = O_RDWR | O_NONBLOCK)
        : calls_(calls), fd_(linux_os::retryOnInterrupt([&] { return calls.open(path, flags); })) {}
    // Skips a descriptor that failed to open or that close() has given back already.
    ~Descriptor() {
        if (fd_ >= 0) calls_.close(fd_);
    }
    // Two copies would close the same number twice, and the second close could hit a descriptor
    // opened since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return fd_; }
    // Errors come back as a negative errno value, such as -EBUSY, not as -1 with errno set; the
    // tests compare against that directly.
    int ioctl(unsigned long request, void* argument) {
        return linux_os::retryOnInterrupt([&] { return calls_.ioctl(fd_, request, argument); });
    }
    // Gives the node up before the object goes, for tests about what closing frees. Resetting fd_
    // keeps the destructor from closing the number again.
    void close() {
        if (fd_ >= 0) calls_.close(fd_);
        fd_ = -1;
    }

private:
    // A reference, so the system calls have to outlive the descriptor; in the tests the fixture
    // holds them.
    linux_os::SystemCalls& calls_;
    int fd_;
};

// Reads a fixed-size name field of a V4L2 struct. strnlen stops at the field's end, so a name that
// fills it without a closing zero is still read within bounds.
std::string text(const uint8_t* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// The part after the last slash: "/dev/video0" gives "video0". Without a slash, rfind returns
// npos, adding 1 wraps to 0 and the whole string comes back. USB directories go through it as
// well.
std::string nodeName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Gives each test its own KernelUnderTest, the system calls that reach it and the webcam's capture
// node. The helpers below either check for success themselves or hand the result back, depending
// on whether tests need to see a refusal.
class KernelBehaviour : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // Checked before anything is made, so a run outside the VM skips without touching the
        // machine's own devices.
        if (GetParam() == Kind::real && !KernelUnderTest::insideKernelVM()) {
            GTEST_SKIP() << "the real kernel is checked inside the kernel VM: scripts/test-kernel";
        }
        kernel = GetParam() == Kind::real ? KernelUnderTest::makeReal() : KernelUnderTest::makeFake();
        calls = kernel->calls();
        node = kernel->cameraNode();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `node`
        // without checking it.
        ASSERT_FALSE(node.empty());
    }

    // Opens a descriptor of its own and closes it on return, so it can be called while a test
    // holds the node open elsewhere. The struct starts zeroed, and a failed query is reported with
    // the path.
    v4l2_capability capabilities(const std::string& path) {
        Descriptor device(*calls, path);
        v4l2_capability capability{};
        EXPECT_EQ(device.ioctl(VIDIOC_QUERYCAP, &capability), 0) << path;
        return capability;
    }
    // The content comes back as sysfs gives it, with its trailing newline, which is why the
    // expected values end in "\n".
    std::optional<std::string> attribute(const std::string& path) { return calls->readFile(path, 4096); }

    // Returns the ioctl's result unchecked, because some tests expect a refusal. The driver may
    // change the request to what it supports and still succeed, so a caller that cares has to look
    // at `taken`.
    int setFormat(Descriptor& device, uint32_t pixelFormat, uint32_t width, uint32_t height, v4l2_pix_format* taken = nullptr,
                  uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        v4l2_format format{};
        format.type = type;
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        const int result = device.ioctl(VIDIOC_S_FMT, &format);
        // Copied whatever the result was; it describes the format in force only when 0 is
        // returned.
        if (taken) *taken = format.fmt.pix;
        return result;
    }
    // For reads that must work: a failure is recorded with the control's ID in hexadecimal, and
    // the test goes on.
    int32_t control(Descriptor& device, uint32_t id) {
        v4l2_control value{id, 0};
        EXPECT_EQ(device.ioctl(VIDIOC_G_CTRL, &value), 0) << std::hex << id;
        return value.value;
    }
    // Returns the result unchecked, since several tests are about the error a value is refused
    // with.
    int setControl(Descriptor& device, uint32_t id, int32_t value) {
        v4l2_control wanted{id, value};
        return device.ioctl(VIDIOC_S_CTRL, &wanted);
    }
    // Sends several controls as one request, which is how a mode and the value that depends on it
    // are changed together. The vector is taken by value because the driver may write adjusted
    // values back into it; the caller's structs stay as they were.
    int setControls(Descriptor& device, std::vector<v4l2_ext_control> values, uint32_t* errorIndex = nullptr) {
        v4l2_ext_controls request{};
        request.which = V4L2_CTRL_WHICH_CUR_VAL;
        request.count = static_cast<uint32_t>(values.size());
        request.controls = values.data();
        const int result = device.ioctl(VIDIOC_S_EXT_CTRLS, &request);
        // On a failure error_idx tells which entry was at fault, or equals the count when the
        // request as a whole was turned down.
        if (errorIndex) *errorIndex = request.error_idx;
        return result;
    }
    // For controls the camera must have. A test that expects one to be missing calls
    // VIDIOC_QUERYCTRL itself.
    v4l2_queryctrl query(Descriptor& device, uint32_t id) {
        v4l2_queryctrl entry{};
        entry.id = id;
        EXPECT_EQ(device.ioctl(VIDIOC_QUERYCTRL, &entry), 0) << std::hex << id;
        return entry;
    }

    // A memory-mapped capture stream of `count` buffers, started; stopped and given back when it goes.
    struct Stream {
        // Both are references, so a Stream has to be declared after its Descriptor: it is then
        // destroyed first, while the descriptor can still take STREAMOFF.
        Descriptor& device;
        linux_os::SystemCalls& calls;
        std::vector<std::pair<uint8_t*, size_t>> buffers;
        // The result of STREAMON, 0 when the stream runs. It stays -1 when an earlier step failed,
        // and for an output stream, which the test starts itself.
        int started = -1;

        // Asks for buffers, then looks up, maps and, for capture, queues them one by one before
        // streaming starts. A failing step returns early and leaves `started` at -1, so a capture
        // test needs to assert `started` before it waits for frames.
        Stream(Descriptor& device, linux_os::SystemCalls& calls, uint32_t count, uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE)
            : device(device), calls(calls), type_(type) {
            v4l2_requestbuffers request{};
            request.count = count;
            request.type = type;
            request.memory = V4L2_MEMORY_MMAP;
            if (device.ioctl(VIDIOC_REQBUFS, &request) < 0) return;
            // The driver writes the number it granted into request.count, which can differ from
            // `count`: v4l2loopback gives 2 when asked for 4.
            for (uint32_t index = 0; index < request.count; ++index) {
                v4l2_buffer buffer = describe(index);
                if (device.ioctl(VIDIOC_QUERYBUF, &buffer) < 0) return;
                // The offset is a token from QUERYBUF that names the buffer to mmap; it is not a
                // position in a file.
                const auto mapping = calls.mmap(device.fd(), buffer.length, static_cast<off_t>(buffer.m.offset));
                if (!mapping.address) return;
                buffers.emplace_back(mapping.address, buffer.length);
                // Queuing hands an empty buffer to the driver to fill. Output buffers hold no
                // picture yet, so the test fills and queues those.
                if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE && device.ioctl(VIDIOC_QBUF, &buffer) < 0) return;
            }
            if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE) started = device.ioctl(VIDIOC_STREAMON, &type_);
        }
        // Undoes the set-up in reverse: stop, unmap, give the buffers back. Results are ignored,
        // because after an unplug these calls may fail with nothing left to stop.
        ~Stream() {
            if (started == 0) device.ioctl(VIDIOC_STREAMOFF, &type_);
            for (const auto& [address, length] : buffers) calls.munmap(address, length);
            // A request for zero buffers frees the ones the descriptor holds.
            v4l2_requestbuffers none{};
            none.type = static_cast<uint32_t>(type_);
            none.memory = V4L2_MEMORY_MMAP;
            device.ioctl(VIDIOC_REQBUFS, &none);
        }
        // The zeroed struct that QUERYBUF, QBUF and DQBUF start from. DQBUF ignores the index
        // passed in and writes the one it took, so callers pass 0 there and read buffer.index
        // afterwards.
        v4l2_buffer describe(uint32_t index) const {
            v4l2_buffer buffer{};
            buffer.index = index;
            buffer.type = static_cast<uint32_t>(type_);
            buffer.memory = V4L2_MEMORY_MMAP;
            return buffer;
        }

    private:
        // An int because STREAMON and STREAMOFF take a pointer to one; the struct fields need the
        // casts.
        int type_;
    };

    // Declared first, so it is destroyed last, after the fixture's own hold on the system calls
    // has gone.
    std::unique_ptr<KernelUnderTest> kernel;
    std::shared_ptr<linux_os::SystemCalls> calls;
    std::string node;
};

// ---- V4L2 and sysfs as uvcvideo serves them -------------------------------------------------

TEST_P(KernelBehaviour, TheWebcamHasACaptureNodeAndAMetadataNodeThatSayWhatTheyAre) {
    // Takes the metadata node to be the next number after the capture node: "video0" gives 0 and
    // so "/dev/video1".
    const std::string metadataNode = "/dev/video" + std::to_string(std::stoi(nodeName(node).substr(5)) + 1);
    const auto capture = capabilities(node);
    EXPECT_EQ(text(capture.driver, sizeof capture.driver), "uvcvideo");
    EXPECT_EQ(text(capture.card, sizeof capture.card), camera::name);
    // rfind with position 0 can match at the start alone, so this asks whether the text begins
    // with "usb-".
    EXPECT_EQ(text(capture.bus_info, sizeof capture.bus_info).rfind("usb-", 0), 0u);
    // device_caps describes this one node, while `capabilities` below covers the whole device.
    // That is why metadata capture appears there though this node does not offer it.
    EXPECT_EQ(capture.device_caps, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
    EXPECT_EQ(capture.capabilities, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                                        V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS);
    const auto metadata = capabilities(metadataNode);
    EXPECT_EQ(metadata.device_caps, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
    // The same bus_info on both nodes is what shows that they belong to one webcam.
    EXPECT_EQ(text(metadata.bus_info, sizeof metadata.bus_info), text(capture.bus_info, sizeof capture.bus_info));

    const std::string classDirectory = "/sys/class/video4linux/";
    EXPECT_EQ(attribute(classDirectory + nodeName(node) + "/index"), "0\n");
    EXPECT_EQ(attribute(classDirectory + nodeName(metadataNode) + "/index"), "1\n");
    EXPECT_EQ(attribute(classDirectory + nodeName(node) + "/name"), std::string(camera::name) + "\n");
    // Both hang off the VideoControl interface, "<bus>-<ports>:1.0", whose parent is the device.
    const auto interface = calls->realPath(classDirectory + nodeName(node) + "/device");
    // Asserted, because the path is dereferenced further down.
    ASSERT_TRUE(interface);
    EXPECT_EQ(calls->realPath(classDirectory + nodeName(metadataNode) + "/device"), interface);
    // The directory is resolved too: sysfs paths under /sys/bus and /sys/class are links, and two
    // resolved paths can be compared as text.
    const auto usb = calls->realPath(kernel->usbDirectory());
    ASSERT_TRUE(usb);
    EXPECT_EQ(*interface, *usb + "/" + nodeName(kernel->usbDirectory()) + ":1.0");
}

TEST_P(KernelBehaviour, SysfsGivesTheUsbIdentityAndTheDescriptorsAsTheDeviceSentThem) {
    const std::string usb = kernel->usbDirectory();
    EXPECT_EQ(attribute(usb + "/idVendor"), "1d6b\n");
    EXPECT_EQ(attribute(usb + "/idProduct"), "0104\n");
    EXPECT_EQ(attribute(usb + "/serial"), std::string(camera::serial) + "\n");
    EXPECT_EQ(attribute(usb + "/product"), std::string(camera::name) + "\n");
    const auto busnum = attribute(usb + "/busnum");
    const auto devpath = attribute(usb + "/devpath");
    // Both must be there before their last character, the newline, is cut off below. Bus "1\n" and
    // port chain "1\n" give "1-1".
    ASSERT_TRUE(busnum && devpath);
    // The directory is named after the bus and the port chain.
    EXPECT_EQ(nodeName(usb), busnum->substr(0, busnum->size() - 1) + "-" + devpath->substr(0, devpath->size() - 1));
    EXPECT_TRUE(attribute(usb + "/devnum"));
    EXPECT_EQ(attribute(usb + "/bConfigurationValue"), "1\n");

    const auto bytes = attribute(usb + "/descriptors");
    ASSERT_TRUE(bytes);
    // Room for the device descriptor (18 bytes) and the configuration header (9), so the fixed
    // offsets below stay inside the data.
    ASSERT_GT(bytes->size(), 18u + 9u);
    // char may be signed, so without the cast a byte from 0x80 up would turn negative and spoil
    // the comparisons and shifts.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>((*bytes)[at]); };
    EXPECT_EQ(byte(0), 18);  // the device descriptor
    EXPECT_EQ(byte(1), 0x01);
    // USB sends 16-bit fields low byte first: 0x6B then 0x1D make 0x1D6B.
    EXPECT_EQ(byte(8) | byte(9) << 8, camera::vendor);
    EXPECT_EQ(byte(10) | byte(11) << 8, camera::product);
    EXPECT_NE(byte(16), 0);  // iSerialNumber
    EXPECT_EQ(byte(17), 1);  // one configuration, which follows
    EXPECT_EQ(byte(18), 9);
    EXPECT_EQ(byte(19), 0x02);
    EXPECT_EQ(byte(18 + 5), 1);  // bConfigurationValue
    // The configuration's total length counts its header and everything under it, so with one
    // configuration it equals what follows the 18 device bytes.
    EXPECT_EQ(static_cast<size_t>(byte(18 + 2) | byte(18 + 3) << 8), bytes->size() - 18);
    // A VideoControl interface (class 14, subclass 1) is in it.
    bool videoControl = false;
    // Steps from descriptor to descriptor by the length in the first byte. A length below 2 cannot
    // hold length and type and ends the walk; a 0 would otherwise repeat the same place forever.
    // The bound on `at + 7` keeps the reads up to `at + 6` inside.
    for (size_t at = 18; at + 7 < bytes->size() && byte(at) >= 2; at += byte(at)) {
        // Type 0x04 is an interface descriptor, whose class and subclass are at offsets 5 and 6.
        if (byte(at + 1) == 0x04 && byte(at + 5) == 0x0E && byte(at + 6) == 0x01) videoControl = true;
    }
    EXPECT_TRUE(videoControl);
}

// Walks three nested lists: codes, sizes of a code, intervals of a size. V4L2 has no call for
// their lengths, so each loop counts up until the driver refuses an index.
TEST_P(KernelBehaviour, FormatsAreListedAsDiscreteSizesAndIntervals) {
    Descriptor device(*calls, node);
    std::vector<platform::capture::DeviceFormat> listed;
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device.ioctl(VIDIOC_ENUM_FMT, &description) < 0) break;
        // The compressed flag has to be set for MJPEG and clear for any other code.
        EXPECT_EQ((description.flags & V4L2_FMT_FLAG_COMPRESSED) != 0, description.pixelformat == V4L2_PIX_FMT_MJPEG);
        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (device.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
            ASSERT_EQ(size.type, V4L2_FRMSIZE_TYPE_DISCRETE);
            // Whatever is not MJPEG is entered as YUYV, the camera's other format.
            platform::capture::DeviceFormat format{
                description.pixelformat == V4L2_PIX_FMT_MJPEG ? platform::pixel_format::mjpeg : platform::pixel_format::yuyv,
                static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height), {}};
            for (uint32_t intervalIndex = 0;; ++intervalIndex) {
                v4l2_frmivalenum interval{};
                interval.index = intervalIndex;
                interval.pixel_format = description.pixelformat;
                interval.width = size.discrete.width;
                interval.height = size.discrete.height;
                if (device.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
                ASSERT_EQ(interval.type, V4L2_FRMIVAL_TYPE_DISCRETE);
                // V4L2 gives the time between frames, so the rate is its inverse: 1/30 s becomes
                // 30. A discrete interval is entered as a range with equal ends.
                const double rate = static_cast<double>(interval.discrete.denominator) / interval.discrete.numerator;
                format.videoSupportedFrameRateRanges.push_back({rate, rate});
            }
            listed.push_back(format);
        }
    }
    // Vectors compare in order, so the order in which the driver lists formats, sizes and rates is
    // checked as well.
    EXPECT_EQ(listed, camera::formats());
}

TEST_P(KernelBehaviour, SettingAFormatTakesTheNearestSizeAndAnUnknownCodeTheDefault) {
    Descriptor device(*calls, node);
    v4l2_pix_format taken{};
    // 1000 × 700 lies wholly inside 1280 × 720, leaving 221,600 pixels not shared; against 640 ×
    // 480 it would be 392,800.
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 1000, 700, &taken), 0);
    EXPECT_EQ(taken.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(taken.width, 1280u);
    EXPECT_EQ(taken.height, 720u);
    // YUYV takes two bytes per pixel: 1280 × 2 = 2560 for a row, and 720 such rows for the image.
    EXPECT_EQ(taken.bytesperline, 2560u);
    EXPECT_EQ(taken.sizeimage, 2560u * 720u);
    // Nearest as the driver measures it: by the area the two sizes do not share.
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 600, 300, &taken), 0);
    // 600 × 300 has 180,000 pixels. With 320 × 240 it shares 76,800, which leaves 103,200 + 0 not
    // shared; with 640 × 480 it shares 180,000, which leaves 127,200. The smaller size wins
    // although its width is further off.
    EXPECT_EQ(taken.width, 320u);
    EXPECT_EQ(taken.height, 240u);
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_MJPEG, 1920, 1080, &taken), 0);
    EXPECT_EQ(taken.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
    // For MJPEG this is the most a frame may take, a figure the driver chooses, so no exact value
    // is expected.
    EXPECT_GT(taken.sizeimage, 0u);
    // The camera offers no NV12; the call still succeeds, and the change shows in the returned
    // code alone.
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_NV12, 640, 480, &taken), 0);
    EXPECT_EQ(taken.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));

    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(device.ioctl(VIDIOC_G_FMT, &current), 0);
    // Reading back shows that the adjusted format was stored, not just reported in the answer.
    EXPECT_EQ(current.fmt.pix.width, taken.width);
}

TEST_P(KernelBehaviour, AFrameIntervalIsTakenAsTheNearestTheFormatOffers) {
    Descriptor device(*calls, node);
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 640, 480), 0);
    // Returns the interval the driver wrote back into the request, which is the one it will use.
    const auto setInterval = [&](uint32_t numerator, uint32_t denominator) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe = {numerator, denominator};
        EXPECT_EQ(device.ioctl(VIDIOC_S_PARM, &parameters), 0);
        EXPECT_EQ(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME, static_cast<uint32_t>(V4L2_CAP_TIMEPERFRAME));
        return parameters.parm.capture.timeperframe;
    };
    const auto slow = setInterval(1, 14);
    // Multiplied out rather than compared field by field, so 1/15 and an unreduced 2/30 both pass.
    // The 1/14 s asked for is 71.4 ms; 1/15 s is 66.7 ms and 1/30 s is 33.3 ms.
    EXPECT_EQ(slow.numerator * 15, slow.denominator);
    const auto fast = setInterval(1, 60);
    // 1/60 s is shorter than the camera can do, so its shortest interval, 1/30 s, is taken.
    EXPECT_EQ(fast.numerator * 30, fast.denominator);
    v4l2_streamparm current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(device.ioctl(VIDIOC_G_PARM, &current), 0);
    EXPECT_EQ(current.parm.capture.timeperframe.numerator * 30, current.parm.capture.timeperframe.denominator);
}

// Format, rate and buffers belong to the descriptor that set them first, until it closes;
// reading the format and the controls needs no claim.
TEST_P(KernelBehaviour, OneDescriptorOwnsTheStreamUntilItCloses) {
    Descriptor owner(*calls, node);
    Descriptor other(*calls, node);
    // This successful S_FMT is what makes `owner` the owner; opening the node claimed nothing.
    ASSERT_EQ(setFormat(owner, V4L2_PIX_FMT_YUYV, 640, 480), 0);
    EXPECT_EQ(setFormat(other, V4L2_PIX_FMT_YUYV, 320, 240), -EBUSY);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    EXPECT_EQ(other.ioctl(VIDIOC_REQBUFS, &request), -EBUSY);
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(other.ioctl(VIDIOC_G_FMT, &current), 0);
    // `other` reads the owner's 640, which also shows that its refused request for 320 changed
    // nothing.
    EXPECT_EQ(current.fmt.pix.width, 640u);
    // Called for the check inside the helper: the read has to succeed without a claim. The value
    // does not matter.
    control(other, V4L2_CID_BRIGHTNESS);
    // Closed by hand, while `other` stays open, to show that the claim ends with the descriptor.
    owner.close();
    EXPECT_EQ(setFormat(other, V4L2_PIX_FMT_YUYV, 320, 240), 0);
}

TEST_P(KernelBehaviour, MemoryMappedStreamingDeliversWholeFramesInOrder) {
    Descriptor device(*calls, node);
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 640, 480), 0);
    Stream stream(device, *calls, 4);
    ASSERT_EQ(stream.started, 0);
    EXPECT_EQ(stream.buffers.size(), 4u);
    // At least, not exactly: a driver may round a buffer up to whole pages.
    for (const auto& [address, length] : stream.buffers) EXPECT_GE(length, 640u * 480u * 2u);
    std::optional<uint32_t> previous;
    for (int frame = 0; frame < 5; ++frame) {
        // The time limit makes a stalled stream fail the test instead of hanging it.
        ASSERT_NE(kernel->waitFor(device.fd(), POLLIN, 5s) & POLLIN, 0) << frame;
        v4l2_buffer buffer = stream.describe(0);
        ASSERT_EQ(device.ioctl(VIDIOC_DQBUF, &buffer), 0);
        EXPECT_EQ(buffer.bytesused, 640u * 480u * 2u);
        EXPECT_EQ(buffer.flags & V4L2_BUF_FLAG_ERROR, 0u);
        if (previous) {
            // Greater, not previous + 1: a dropped frame leaves a gap in the numbers, and that is
            // allowed.
            EXPECT_GT(buffer.sequence, *previous);
        }
        previous = buffer.sequence;
        // Given back so that the driver can fill it again; without this the four buffers would run
        // out before the fifth frame.
        ASSERT_EQ(device.ioctl(VIDIOC_QBUF, &buffer), 0);
    }
    // Nothing waits right after taking what was there: a non-blocking DQBUF says so.
    for (int drained = 0; drained < 8; ++drained) {
        v4l2_buffer buffer = stream.describe(0);
        const int result = device.ioctl(VIDIOC_DQBUF, &buffer);
        if (result == -EAGAIN) break;
        ASSERT_EQ(result, 0);
        device.ioctl(VIDIOC_QBUF, &buffer);
    }
}

TEST_P(KernelBehaviour, MjpegFramesAreWholeJpegPicturesShorterThanTheBuffer) {
    Descriptor device(*calls, node);
    v4l2_pix_format taken{};
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_MJPEG, 640, 480, &taken), 0);
    Stream stream(device, *calls, 4);
    ASSERT_EQ(stream.started, 0);
    ASSERT_NE(kernel->waitFor(device.fd(), POLLIN, 10s) & POLLIN, 0);
    v4l2_buffer buffer = stream.describe(0);
    ASSERT_EQ(device.ioctl(VIDIOC_DQBUF, &buffer), 0);
    // Long enough that the start and end markers checked below cannot overlap.
    ASSERT_GT(buffer.bytesused, 4u);
    EXPECT_LE(buffer.bytesused, taken.sizeimage);
    // The driver chooses which buffer it filled, so the mapping is looked up by the returned
    // index.
    const uint8_t* jpeg = stream.buffers.at(buffer.index).first;
    // FF D8 opens a JPEG picture and FF D9 closes it. The end is found by bytesused, as the rest
    // of the buffer is not part of the frame.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[buffer.bytesused - 2], 0xFF);
    EXPECT_EQ(jpeg[buffer.bytesused - 1], 0xD9);
}

// Pulled out mid-stream: the node's descriptors fail with ENODEV and poll reports an error and a
// hang-up; the node is gone. Plugged in again: the same identity, a new device number.
TEST_P(KernelBehaviour, AnUnplugEndsTheStreamAndAReplugBringsTheSameIdentityBack) {
    const std::string usb = kernel->usbDirectory();
    // Kept from before the unplug, to compare with the number given after the replug.
    const auto devnum = attribute(usb + "/devnum");
    {
        // In a block of its own, so that stream and descriptor are gone before the webcam is
        // plugged in again.
        Descriptor device(*calls, node);
        ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 640, 480), 0);
        Stream stream(device, *calls, 4);
        ASSERT_EQ(stream.started, 0);
        ASSERT_NE(kernel->waitFor(device.fd(), POLLIN, 5s) & POLLIN, 0);
        kernel->unplug();
        // poll reports POLLERR and POLLHUP even though POLLIN alone was asked for.
        const short revents = kernel->waitFor(device.fd(), POLLIN, 5s);
        EXPECT_EQ(revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);
        // Buffers still in the driver may come back flagged before the descriptor fails.
        int result = 0;
        // Eight tries are more than the four buffers that can come back, so the loop has room to
        // reach the error.
        for (int taken = 0; taken < 8 && result == 0; ++taken) {
            v4l2_buffer buffer = stream.describe(0);
            result = device.ioctl(VIDIOC_DQBUF, &buffer);
            if (result == 0) {
                EXPECT_NE(buffer.flags & V4L2_BUF_FLAG_ERROR, 0u);
            }
        }
        EXPECT_EQ(result, -ENODEV);
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(device.ioctl(VIDIOC_G_FMT, &current), -ENODEV);
        // The open descriptor outlives the node's path: it answers ENODEV, while a new open finds
        // no file.
        EXPECT_EQ(calls->open(node, O_RDWR), -ENOENT);
    }
    kernel->plug();
    ASSERT_FALSE(kernel->cameraNode().empty());
    // The port is the same, so the directory's name is too. The node is looked up afresh, since
    // its number need not be.
    EXPECT_EQ(nodeName(kernel->usbDirectory()), nodeName(usb));
    EXPECT_EQ(attribute(kernel->usbDirectory() + "/serial"), std::string(camera::serial) + "\n");
    // The bus numbers the device anew when it connects, which tells a replug from a webcam that
    // stayed.
    EXPECT_NE(attribute(kernel->usbDirectory() + "/devnum"), devnum);
}

// ---- uvcvideo's controls --------------------------------------------------------------------

TEST_P(KernelBehaviour, ControlsHaveTheCamerasRangesAndTheExposureMenuOnlyItsModes) {
    Descriptor device(*calls, node);
    const auto brightness = query(device, V4L2_CID_BRIGHTNESS);
    EXPECT_EQ(brightness.type, V4L2_CTRL_TYPE_INTEGER);
    EXPECT_EQ(brightness.minimum, -64);
    EXPECT_EQ(brightness.maximum, 64);
    EXPECT_EQ(brightness.step, 1);
    // V4L2 counts pan in arc seconds, so 3600 is one degree and the range is ten degrees either
    // way.
    const auto pan = query(device, V4L2_CID_PAN_ABSOLUTE);
    EXPECT_EQ(pan.minimum, -36000);
    EXPECT_EQ(pan.maximum, 36000);
    EXPECT_EQ(pan.step, 3600);
    const auto autoWhiteBalance = query(device, V4L2_CID_AUTO_WHITE_BALANCE);
    EXPECT_EQ(autoWhiteBalance.type, V4L2_CTRL_TYPE_BOOLEAN);

    const auto exposure = query(device, V4L2_CID_EXPOSURE_AUTO);
    EXPECT_EQ(exposure.type, V4L2_CTRL_TYPE_MENU);
    // The range spans the whole V4L2 menu, 0 to 3, though the camera has two of its modes. The
    // gaps show only when each entry is asked for.
    EXPECT_EQ(exposure.minimum, 0);
    EXPECT_EQ(exposure.maximum, 3);
    EXPECT_EQ(exposure.default_value, V4L2_EXPOSURE_APERTURE_PRIORITY);
    std::vector<std::string> entries;
    for (uint32_t index = 0; index <= 3; ++index) {
        v4l2_querymenu entry{};
        entry.id = V4L2_CID_EXPOSURE_AUTO;
        entry.index = index;
        // An index the driver refuses is noted as "-", so the comparison checks the gaps as well
        // as the names.
        entries.push_back(device.ioctl(VIDIOC_QUERYMENU, &entry) == 0 ? text(entry.name, sizeof entry.name) : "-");
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"-", "Manual Mode", "-", "Aperture Priority Mode"}));

    v4l2_queryctrl missing{};
    missing.id = V4L2_CID_IRIS_ABSOLUTE;
    EXPECT_EQ(device.ioctl(VIDIOC_QUERYCTRL, &missing), -EINVAL);
}

// Under its automatic mode a manual control is inactive and refused with EACCES; set together with
// its mode switched to manual in one request it is taken.
TEST_P(KernelBehaviour, AManualValueUnderItsAutomaticModeIsRefusedUnlessTheModeChangesWithIt) {
    Descriptor device(*calls, node);
    // The test depends on the camera starting in its automatic modes, so each mode is asserted
    // before the value under it is tried.
    ASSERT_EQ(control(device, V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
    EXPECT_NE(query(device, V4L2_CID_EXPOSURE_ABSOLUTE).flags & V4L2_CTRL_FLAG_INACTIVE, 0u);
    EXPECT_EQ(setControl(device, V4L2_CID_EXPOSURE_ABSOLUTE, 300), -EACCES);
    ASSERT_EQ(control(device, V4L2_CID_FOCUS_AUTO), 1);
    EXPECT_EQ(setControl(device, V4L2_CID_FOCUS_ABSOLUTE, 50), -EACCES);
    ASSERT_EQ(control(device, V4L2_CID_AUTO_WHITE_BALANCE), 1);
    EXPECT_EQ(setControl(device, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000), -EACCES);

    // The mode comes first in the request and the time second; together they succeed where the
    // time alone was refused above.
    v4l2_ext_control manual{};
    manual.id = V4L2_CID_EXPOSURE_AUTO;
    manual.value = V4L2_EXPOSURE_MANUAL;
    v4l2_ext_control time{};
    time.id = V4L2_CID_EXPOSURE_ABSOLUTE;
    time.value = 300;
    EXPECT_EQ(setControls(device, {manual, time}), 0);
    EXPECT_EQ(control(device, V4L2_CID_EXPOSURE_ABSOLUTE), 300);
    // The inactive flag follows the mode, so it has gone now, and the next write needs no mode
    // with it.
    EXPECT_EQ(query(device, V4L2_CID_EXPOSURE_ABSOLUTE).flags & V4L2_CTRL_FLAG_INACTIVE, 0u);
    EXPECT_EQ(setControl(device, V4L2_CID_EXPOSURE_ABSOLUTE, 400), 0);
    // Puts automatic exposure back: controls belong to the camera, not to the descriptor, and a
    // later test needs this mode.
    EXPECT_EQ(setControl(device, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY), 0);
}

TEST_P(KernelBehaviour, ValuesAreRoundedToTheStepAndClampedToTheRange) {
    Descriptor device(*calls, node);
    // Beyond the range a number is not an error; it becomes the nearest limit, here 64.
    EXPECT_EQ(setControl(device, V4L2_CID_BRIGHTNESS, 1000), 0);
    EXPECT_EQ(control(device, V4L2_CID_BRIGHTNESS), 64);
    // Steps count from the minimum: (5000 + 36000) / 3600 = 11.4, rounded to 11, and -36000 + 11 ×
    // 3600 = 3600.
    EXPECT_EQ(setControl(device, V4L2_CID_PAN_ABSOLUTE, 5000), 0);
    EXPECT_EQ(control(device, V4L2_CID_PAN_ABSOLUTE), 3600);
    // A menu index has no nearest value, so one past the end is refused, unlike the numbers above.
    EXPECT_EQ(setControl(device, V4L2_CID_POWER_LINE_FREQUENCY, 7), -ERANGE);
    setControl(device, V4L2_CID_BRIGHTNESS, 0);
    setControl(device, V4L2_CID_PAN_ABSOLUTE, 0);
}

// In UVC, pan and tilt are two halves of one camera control. The values differ in size and sign,
// so swapped halves would show.
TEST_P(KernelBehaviour, PanAndTiltAreSetTogetherInOneRequest) {
    Descriptor device(*calls, node);
    v4l2_ext_control pan{};
    pan.id = V4L2_CID_PAN_ABSOLUTE;
    pan.value = 7200;
    v4l2_ext_control tilt{};
    tilt.id = V4L2_CID_TILT_ABSOLUTE;
    tilt.value = -3600;
    ASSERT_EQ(setControls(device, {pan, tilt}), 0);
    EXPECT_EQ(control(device, V4L2_CID_PAN_ABSOLUTE), 7200);
    EXPECT_EQ(control(device, V4L2_CID_TILT_ABSOLUTE), -3600);
    // The earlier call got copies of both structs, so the new values take effect through a second
    // request.
    pan.value = 0;
    tilt.value = 0;
    EXPECT_EQ(setControls(device, {pan, tilt}), 0);
}

// Control ioctls claim nothing: they work on a second descriptor while the first streams, and a
// value one descriptor sets is what the other reads next.
TEST_P(KernelBehaviour, ControlsWorkFromAnyDescriptorWhileAnotherStreams) {
    Descriptor streaming(*calls, node);
    ASSERT_EQ(setFormat(streaming, V4L2_PIX_FMT_YUYV, 640, 480), 0);
    Stream stream(streaming, *calls, 4);
    ASSERT_EQ(stream.started, 0);
    Descriptor controls(*calls, node);
    // Written on the second descriptor and read on the streaming one, then the other way round, so
    // neither direction rests on a value the reader set itself.
    ASSERT_EQ(setControl(controls, V4L2_CID_CONTRAST, 40), 0);
    EXPECT_EQ(control(streaming, V4L2_CID_CONTRAST), 40);
    ASSERT_EQ(setControl(streaming, V4L2_CID_CONTRAST, 32), 0);
    EXPECT_EQ(control(controls, V4L2_CID_CONTRAST), 32);
}

// The camera moves its exposure time by itself under automatic exposure while it films; the
// driver reads the control anew for every get, so each read sees where it went.
TEST_P(KernelBehaviour, AValueTheCameraMovesByItselfIsReadAnew) {
    Descriptor device(*calls, node);
    ASSERT_EQ(setFormat(device, V4L2_PIX_FMT_YUYV, 640, 480), 0);
    // Streaming has to be on, as the camera moves its exposure while it films.
    Stream stream(device, *calls, 4);
    ASSERT_EQ(stream.started, 0);
    const int32_t before = control(device, V4L2_CID_EXPOSURE_ABSOLUTE);
    // Lets time go by through the kernel under test, which leaves the fake free to decide how its
    // time passes.
    kernel->pass(2500ms);
    EXPECT_NE(control(device, V4L2_CID_EXPOSURE_ABSOLUTE), before);
}

// UVCIOC_CTRL_QUERY reaches extension units only.
TEST_P(KernelBehaviour, TheDriversQueryReachesNoUnitButAnExtensionUnit) {
    Descriptor device(*calls, node);
    uint8_t value[2] = {};
    // Asks for a current value that the camera does have, but by a unit that is not an extension
    // unit. The driver finds no such unit in its list and answers ENOENT.
    uvc_xu_control_query request{};
    request.unit = 2;  // the processing unit
    request.selector = 0x02;
    request.query = UVC_GET_CUR;
    request.size = sizeof value;
    request.data = value;
    EXPECT_EQ(device.ioctl(UVCIOC_CTRL_QUERY, &request), -ENOENT);
}

// ---- v4l2loopback ---------------------------------------------------------------------------

// Until a writer streams, the capture side is closed: with exclusive_caps=1 the device is an
// output only; without, it offers capture but has no format and refuses to stream.
TEST_P(KernelBehaviour, BeforeAWriterStreamsALoopbackDeviceCannotBeRead) {
    // The loopback devices are found by their card names, since their node numbers are not fixed
    // here.
    const std::string exclusive = kernel->loopbackNode(loopback::exclusive);
    const std::string shared = kernel->loopbackNode(loopback::shared);
    ASSERT_FALSE(exclusive.empty() || shared.empty());
    const auto exclusiveCaps = capabilities(exclusive);
    EXPECT_EQ(text(exclusiveCaps.driver, sizeof exclusiveCaps.driver), "v4l2 loopback");
    EXPECT_EQ(text(exclusiveCaps.card, sizeof exclusiveCaps.card), loopback::exclusive);
    EXPECT_EQ(exclusiveCaps.device_caps,
              V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE | V4L2_CAP_EXT_PIX_FORMAT);
    EXPECT_EQ(capabilities(shared).device_caps, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING |
                                                    V4L2_CAP_READWRITE | V4L2_CAP_EXT_PIX_FORMAT);
    // A loopback device is virtual and has no parent, so the "device" link that leads from the
    // webcam to its USB interface is absent.
    EXPECT_FALSE(calls->realPath("/sys/class/video4linux/" + nodeName(shared) + "/device"));

    // The reader uses the shared device, the one that offers capture at this point; its three
    // calls fail in different ways.
    Descriptor reader(*calls, shared);
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(reader.ioctl(VIDIOC_ENUM_FMT, &description), -EINVAL);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(reader.ioctl(VIDIOC_G_FMT, &format), -EINVAL);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Refused with EIO, not EINVAL: the buffer type is valid, but there is no writer's stream to
    // read.
    EXPECT_EQ(reader.ioctl(VIDIOC_STREAMON, &type), -EIO);
}

// The writer's format: a code the module does not know becomes its first (BGR32) without an error;
// the image size is rounded up to whole pages. Once the writer streams, the format stays, and an
// exclusive_caps device turns into a capture device.
TEST_P(KernelBehaviour, AWriterSetsTheFormatOnceAndStreamingOpensTheCaptureSide) {
    const std::string path = kernel->loopbackNode(loopback::exclusive);
    {
        Descriptor writer(*calls, path);
        v4l2_pix_format taken{};
        // A made-up code. The call returns 0, so a writer learns of the substitution from the
        // returned format alone.
        ASSERT_EQ(setFormat(writer, v4l2_fourcc('L', 'V', 'Z', 'Z'), 320, 240, &taken, V4L2_BUF_TYPE_VIDEO_OUTPUT), 0);
        EXPECT_EQ(taken.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_BGR32));
    }
    // A new descriptor after the first has closed, so the format is set afresh.
    Descriptor writer(*calls, path);
    v4l2_pix_format taken{};
    ASSERT_EQ(setFormat(writer, V4L2_PIX_FMT_YUYV, 320, 240, &taken, V4L2_BUF_TYPE_VIDEO_OUTPUT), 0);
    EXPECT_EQ(taken.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(taken.bytesperline, 640u);
    // 640 × 240 = 153,600 bytes is 37.5 pages of 4096; 38 pages are 155,648.
    EXPECT_EQ(taken.sizeimage, 155648u);  // 153,600 rounded up to whole pages
    Stream output(writer, *calls, 4, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    // Four were asked for and two granted.
    EXPECT_EQ(output.buffers.size(), 2u);
    for (const auto& [address, length] : output.buffers) EXPECT_EQ(length, 155648u);
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // Started here because Stream starts capture streams only; `type` is kept for the STREAMOFF at
    // the end.
    ASSERT_EQ(writer.ioctl(VIDIOC_STREAMON, &type), 0);

    // The output flag has gone and the capture flag has come, on the same node, with the writer
    // still open.
    EXPECT_EQ(capabilities(path).device_caps,
              V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE | V4L2_CAP_EXT_PIX_FORMAT);
    // The call succeeds, yet the 320 that comes back shows that the running format was kept.
    ASSERT_EQ(setFormat(writer, V4L2_PIX_FMT_YUYV, 640, 480, &taken, V4L2_BUF_TYPE_VIDEO_OUTPUT), 0);
    EXPECT_EQ(taken.width, 320u);
    Descriptor reader(*calls, path);
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(reader.ioctl(VIDIOC_ENUM_FMT, &description), 0);
    EXPECT_EQ(description.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    // Stopped by hand: `started` is still -1 in an output Stream, so its destructor sends no
    // STREAMOFF.
    writer.ioctl(VIDIOC_STREAMOFF, &type);
}

// A reader that comes late starts at the newest frame the writer queued, and gets it with the
// writer's `bytesused`; then each new one. The writer gets back the buffer it queued last,
// whatever it queued before.
TEST_P(KernelBehaviour, AReaderGetsTheNewestFrameAndTheWriterTheBufferItQueuedLast) {
    const std::string path = kernel->loopbackNode(loopback::exclusive);
    Descriptor writer(*calls, path);
    ASSERT_EQ(setFormat(writer, V4L2_PIX_FMT_YUYV, 320, 240, nullptr, V4L2_BUF_TYPE_VIDEO_OUTPUT), 0);
    Stream output(writer, *calls, 2, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    ASSERT_EQ(output.buffers.size(), 2u);
    // Fills a whole frame with one byte, so that a single byte read on the other side tells which
    // frame arrived. bytesused is the picture's 153,600, not the buffer's longer length.
    const auto write = [&](uint32_t index, uint8_t fill) {
        std::memset(output.buffers[index].first, fill, 320 * 240 * 2);
        v4l2_buffer buffer = output.describe(index);
        buffer.bytesused = 320 * 240 * 2;
        return writer.ioctl(VIDIOC_QBUF, &buffer);
    };
    ASSERT_EQ(write(0, 0x10), 0);
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(writer.ioctl(VIDIOC_STREAMON, &type), 0);
    // With the first write, the buffers are queued in the order 0, 1, 0. The last one queued is 0,
    // with 0x30 in it.
    ASSERT_EQ(write(1, 0x20), 0);
    ASSERT_EQ(write(0, 0x30), 0);
    // Index 1 is passed on purpose: the 0 that comes back must be the driver's own answer.
    v4l2_buffer back = output.describe(1);
    ASSERT_EQ(writer.ioctl(VIDIOC_DQBUF, &back), 0);
    EXPECT_EQ(back.index, 0u);

    // Opened after three writes, so what it gets first shows where a late reader starts.
    Descriptor reader(*calls, path);
    Stream input(reader, *calls, 2);
    ASSERT_EQ(input.started, 0);
    // Gives the frame's fill byte, -1 when no frame came within 2 s, or -2 when taking it failed.
    // A byte is 0 to 255, so the failures cannot be mistaken for one.
    const auto read = [&]() -> int {
        if ((kernel->waitFor(reader.fd(), POLLIN, 2s) & POLLIN) == 0) return -1;
        v4l2_buffer frame = input.describe(0);
        if (reader.ioctl(VIDIOC_DQBUF, &frame) != 0) return -2;
        EXPECT_EQ(frame.bytesused, 320u * 240u * 2u);
        // Read before the buffer is queued again, after which the driver may overwrite it.
        const int fill = input.buffers.at(frame.index).first[0];
        reader.ioctl(VIDIOC_QBUF, &frame);
        return fill;
    };
    // 0x10 and 0x20 are passed over for the newest frame.
    EXPECT_EQ(read(), 0x30);
    // Nothing new: nothing to read.
    EXPECT_EQ(kernel->waitFor(reader.fd(), POLLIN, 100ms) & POLLIN, 0);
    ASSERT_EQ(write(1, 0x40), 0);
    EXPECT_EQ(read(), 0x40);
    writer.ioctl(VIDIOC_STREAMOFF, &type);
}

// ---- file watches and /proc -----------------------------------------------------------------

TEST_P(KernelBehaviour, AFileWatchSeesEveryOpenAndCloseOfANode) {
    const std::string path = kernel->loopbackNode(loopback::shared);
    const int watch = calls->openFileWatch(path);
    ASSERT_GE(watch, 0);
    // The watch has to be quiet before anyone opens the node, or the count below would include
    // something else.
    EXPECT_EQ(kernel->waitFor(watch, POLLIN, 50ms), 0);
    { auto holder = kernel->holdOpen(path); }
    EXPECT_NE(kernel->waitFor(watch, POLLIN, 2s) & POLLIN, 0);
    // One event for the open and one for the close, as the holder came and went within the block
    // above.
    EXPECT_EQ(calls->receiveFileWatchEvents(watch), 2);
    // The first call took both events out, so a second finds none.
    EXPECT_EQ(calls->receiveFileWatchEvents(watch), 0);
    // A bare number, not a Descriptor, so it is closed by hand.
    calls->close(watch);
}

TEST_P(KernelBehaviour, ProcListsTheProcessesHoldingANodeAndKnowsItsOwn) {
    const std::string path = kernel->loopbackNode(loopback::shared);
    // Has to live to the end of the test: once it goes, its process no longer holds the node.
    auto holder = kernel->holdOpen(path);
    ASSERT_TRUE(holder);
    const std::string process = std::to_string(holder->processID());
    const auto processes = calls->listDirectory("/proc");
    EXPECT_NE(std::find(processes.begin(), processes.end(), process), processes.end());
    std::set<std::string> targets;
    for (const auto& fd : calls->listDirectory("/proc/" + process + "/fd")) {
        // The entries in fd are links to the open files. Those that resolve to no path are left
        // out.
        if (auto target = calls->realPath("/proc/" + process + "/fd/" + fd)) targets.insert(*target);
    }
    EXPECT_TRUE(targets.contains(path));
    // /proc/self is a link to the directory of the process that asks, which is how a program can
    // tell itself from the other holders.
    EXPECT_EQ(calls->realPath("/proc/self"), "/proc/" + std::to_string(kernel->ownProcessID()));
}

INSTANTIATE_TEST_SUITE_P(Fake, KernelBehaviour, ::testing::Values(Kind::fake));
// Registered on every machine; outside the kernel VM, SetUp skips these tests.
INSTANTIATE_TEST_SUITE_P(Real, KernelBehaviour, ::testing::Values(Kind::real));

}  // namespace
}  // namespace lumivane::kernel_test
