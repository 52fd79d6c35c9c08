#pragma once
// The live view of the block: what every field means to the driver, one
// screen, redrawn in place on a terminal and printed plainly elsewhere.
#include <openvr_driver.h>

#include <chrono>
#include <deque>
#include <iosfwd>
#include <string>

#include "provider/provider_data.h"
#include "tools/companion/companion.h"

namespace morvane::companion {

// A record's orientation as block angles (degrees, positive yaw turns right,
// as the companion writes them) from the rotation the driver would build.
EulerAngles BlockAnglesOf(const vr::HmdQuaternion_t& rotation);

// What the view keeps between samples: the companion's write rate and each
// hand's trigger click, which depends on its history.
class WatchState {
public:
    using Clock = std::chrono::steady_clock;

    // Takes one snapshot of the block, as often as possible: every change of
    // the HMD record between two samples counts as one write.
    void Sample(const ProviderData& snapshot, Clock::time_point now);

    // Changes of the HMD record in the second before `now`.
    int HmdChangesPerSecond(Clock::time_point now);
    bool LeftClicked() const { return leftClicked; }
    bool RightClicked() const { return rightClicked; }

private:
    bool sampled = false;
    HmdTrackingData lastHmd{};
    std::deque<Clock::time_point> changes;
    bool leftClicked = false;
    bool rightClicked = false;
};

struct WatchHeader {
    std::string blockName;
    double seconds = 0.0;     // since the view started
    int hmdChanges = 0;       // per second
    double sampleHz = 0.0;    // how often the block was sampled, the ceiling of hmdChanges
    bool blockShort = false;  // the last read found the object shorter than the block
};

// One screen of the view, lines ending in '\n'. With `ansi` the header and
// labels are bold and each line clears the rest of its row. With
// `header.blockShort` a line under the header says the view waits and shows
// the block's last whole contents.
std::string RenderWatchFrame(const ProviderData& snapshot, const WatchState& state, const WatchHeader& header,
                             bool ansi);

// `morvane-companion watch` without a field: until Ctrl-C, or one frame after
// a second of sampling with `once`. On a terminal the frame is redrawn about
// 20 times a second; elsewhere it is printed plainly once a second. While the
// object is shorter than the block the view keeps its last whole contents
// and says so, and it goes on when the object is whole again; a block the
// companion re-creates under the name is followed.
int WatchBlock(Block& block, bool once, bool terminal, std::ostream& out);

}  // namespace morvane::companion
