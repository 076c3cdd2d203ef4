// The engine program's call features: hold music, mute, DTMF, transfers, deflection, watches, audio.
#include <gtest/gtest.h>
