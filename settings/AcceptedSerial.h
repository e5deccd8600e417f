// updater.serial.txt: the highest serial number of a signed manifest that
// this installation has accepted. A manifest with a lower serial is an old
// state of the patch server replayed, and is refused.
#pragma once

#include <cstdint>

// 0 when the record is missing. A record that is not a decimal number
// (damaged by hand or by the disk) is written to the log and reads as 0:
// the installation still updates, and the next accepted manifest writes it
// anew.
std::uint64_t ReadAcceptedSerial();
// Replaces the record (never in place); false, with the reason in the log,
// when it could not be written.
bool WriteAcceptedSerial(std::uint64_t serial);
