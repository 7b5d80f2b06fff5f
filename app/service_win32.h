// --service on Windows: the program under the Service Control Manager.
#pragma once

namespace startup {

// The exit code: 0 after a stop; 2 when the process was not started as a
// service (said on standard error).
int RunService(bool bSimulate);

}  // namespace startup
