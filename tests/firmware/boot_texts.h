// What the firmware prints at every start, as it reaches the terminal.
#pragma once

namespace vxc5l {

inline constexpr char kBanner[] =
    "\r\nVX/C5L CPU Board Sample Program. Ver.0.81\r\n"
    "Copyright (C) The VX/C5L firmware authors. All rights reserved.\r\n"
    "\r\n";
inline constexpr char kTopMenu[] = "select sample program.\r\n\r\nSAMPLE> ";
inline constexpr char kRule[] = "------------------------------\r\n";

}  // namespace vxc5l
