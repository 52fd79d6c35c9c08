/* Built as C99 and C11: the header compiles in each, and its layout checks run
 * in each. */
#include <string.h>

#include "morvane/provider.h"

int morvane_header_check(void);

int morvane_header_check(void) {
    ProviderData data;
    memset(&data, 0, sizeof data);
    HmdTrackingData* hmd = &data.hmd;
    ControllerTrackingData* right = &data.right;
    hmd->rotation.w = 1.0;
    right->head.euler.yaw = 90.0;
    right->buttons = MORVANE_BUTTON_A;
    return (int)sizeof data;
}
