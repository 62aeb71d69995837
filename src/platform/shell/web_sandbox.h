// Whether WebKit's web-process sandbox can be made on this machine. WebKit builds it with
// bubblewrap, which cannot work everywhere (inside a chroot, / is not a mount point and bubblewrap
// stops with "Failed to make / slave"); there WebKit ends the whole program as its first web
// process starts. So the shell asks bubblewrap once, the way WebKit will use it, before turning
// the sandbox on.
#pragma once

namespace wf::platform::shell {

// bubblewrap ran a program in a sandbox of its own here (asked once per process).
bool web_sandbox_available();

}  // namespace wf::platform::shell
