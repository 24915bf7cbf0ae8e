// The X11 layer's own accumulation buffer (accum_x11.cpp).
#pragma once

// True when the layer's float sum serves the current context (it is made on first use); false
// when the driver's accumulation buffer has to serve instead.
bool accum_x11_available();
