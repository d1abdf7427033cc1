#pragma once

namespace platform {

// Handles every window message that is pending now, once, and returns. Deleting
// objects scheduled for later is left to the main loop.
void ProcessMessages();

}  // namespace platform
