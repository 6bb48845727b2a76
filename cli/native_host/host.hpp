// The browser extension's native-messaging host.
//
// The main thread reads the browser's messages and settles, in their order, whatever depends on that order. Each
// request then gets a thread that relays it. One more thread watches the application's state, and one writes to the
// browser.
#pragma once

namespace native_host {

// Ends the process, with code 0, when the browser's input ends.
[[noreturn]] void run_native_host();

}  // namespace native_host
