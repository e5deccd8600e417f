// The Flash control of our skin host: registered under the Shockwave Flash
// class id so that the start-up's control check finds a usable control
// without flash.ocx.
#pragma once

#include <cstdint>

inline constexpr const char* kFlashClassId = "{D27CDB6E-AE6D-11CF-96B8-444553540000}";
inline constexpr const char* kFlashDispatchId = "{D27CDB6C-AE6D-11CF-96B8-444553540000}";
// The dispatch id of the control's version query.
inline constexpr std::int32_t kFlashVersionDispId = 0x84;
// The version the stand-in reports (major in the upper 16 bits).
inline constexpr std::int32_t kFlashStandInVersion = 0x000A0000;

// Registers the stand-in in the process's class registry (again: replaces
// whatever was registered under the id).
void RegisterFlashStandIn();
