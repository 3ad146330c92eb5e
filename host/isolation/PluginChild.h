// The plug-in host process's side: one plug-in, driven by the messages and audio blocks that
// arrive from Tavi (isolation_protocol.h). Whatever the plug-in does wrong ends this process
// only.
#pragma once

namespace isolation {

// Serves the peer on socket until it says quit or goes away; returns the exit status.
int RunPluginChild(int socket);

} // namespace isolation
