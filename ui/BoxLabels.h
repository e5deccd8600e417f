// The labels of the buttons of message boxes shown in the skin page.
#pragma once

#include "skinhost/SkinHost.h"

// Each label is the configured one (ButtonYes, ButtonNo, ButtonOK) when the
// configuration names it; else it follows the player's language (the
// locale's messages): Korean for "ko", English for every other.
// Returned in UTF-8, as the page shows them.
CSkinHost::BoxLabels ChooseBoxLabels();
