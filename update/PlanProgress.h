// The update plan's units: two per listed volume (its download and its
// application) and one per prepared volume; in manual mode one per listed
// volume. The total percentage is done * 100 / total.
#pragma once

#include "update/UpdateWindow.h"

#include <cstdint>

struct CPlanProgress {
    std::int32_t m_doneUnits = 0;
    std::int32_t m_totalUnits = 1;

    // One more unit done, posted as the total percentage.
    void StepDone(IUpdateWindow& window)
    {
        ++m_doneUnits;
        window.PostTotalPercent(m_totalUnits > 0 ? m_doneUnits * 100 / m_totalUnits : 100);
    }
};
