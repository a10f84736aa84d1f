#pragma once

namespace yelt::window::gtk {

// Takes the bridge's channel away from every page of this web process that is not the program's
// own (the top frame of a page under yelt://localhost): in each other frame, before any of its
// scripts run, the channel's postMessage is replaced for good by one that sends nothing and
// never settles. A frame from outside (one the policy admits, or an outside page in any window)
// then cannot post anything to the program, however large, so nothing of it is copied to or
// read on the program's window thread; the program still drops whatever arrives without the
// launch key.
void guard_bridge_channel();

}  // namespace yelt::window::gtk
