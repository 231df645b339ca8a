#pragma once

namespace lumivane::demo {

// A webcam's controls through the kernel's camera driver on the fake kernel, read and written
// while another program streams from it, a change that program makes, and the v4l2loopback output
// with a reader coming and going. Virtual time. False when a step did not do what it should.
bool linuxControlsTour();

}  // namespace lumivane::demo
