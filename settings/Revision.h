// updater.revision.txt: the installed revision.
#pragma once

#include <cstdint>

// Creates the record with 0 when it is missing or empty.
std::int32_t ReadRevision();
void WriteRevision(std::int32_t revision);
