// Signals for the whole life of the process: installed by the first
// statement of main, so that a stop at any moment ends the run the same way
// (output files and the battery file complete, the terminal restored).
#pragma once

namespace vxc5l {
class Board;
}

namespace vxc5l::app {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT ask for a clean stop; SIGPIPE is
// ignored (a console nobody reads drops its output); a fatal signal puts the
// terminal back before the process dies of it.
void install_signal_handlers();
// A stop was asked for (by any of the signals above) since start-up.
bool stop_signalled();
// The signal number of the first such stop, 0 when none.
int stop_signal();
// The board that a stop signal stops (nullptr: none runs).
void set_signal_target(Board* board);

}  // namespace vxc5l::app
