#pragma once
// This system's transport for tavro-sim: Unix-domain sockets, or named pipes
// on Windows. Both take the same instruments and serve the same frames; the
// client for either is SocketBackend.

#ifdef _WIN32
#include "sim/PipeServer.h"
#include "usb/NamedPipe.h"
#else
#include "sim/SocketServer.h"
#include "usb/VirtualDeviceProtocol.h"
#endif

namespace tavro::sim {

#ifdef _WIN32
using LocalServer = PipeServer;
// What each instrument's file in the folder ends with.
inline constexpr const char* kInstrumentFileSuffix = kPipeMarkerSuffix;
#else
using LocalServer = SocketServer;
inline constexpr const char* kInstrumentFileSuffix = vdp::kSocketSuffix;
#endif

} // namespace tavro::sim
