/* Opens the block named by the argument, writes through the library, reads
 * the bytes back through the header's layout, closes. */
#include <stdio.h>
#include <string.h>

#include <morvane/provider.h>

int main(int argc, char** argv) {
    MorvaneBlock* block = NULL;
    if (argc != 2) {
        return 2;
    }
    MorvaneResult result = morvane_open(argv[1], &block);
    if (result != MORVANE_OK) {
        fprintf(stderr, "%s\n", morvane_result_message(result));
        return 1;
    }
    const ProviderData* data = morvane_data(block);
    morvane_set_hmd_euler(block, 45.0, 0.0, 0.0);
    morvane_set_buttons(block, MORVANE_LEFT, MORVANE_BUTTON_GRIP);
    int ok = data->hmd.mode == MORVANE_MODE_EULER && data->hmd.euler.yaw == 45.0 &&
             data->left.buttons == MORVANE_BUTTON_GRIP && morvane_set_ipd(NULL, 0.06f) == MORVANE_ERROR_NOT_OPEN &&
             morvane_monitor_hash("\\\\.\\display1") == 0x2FCAF87Au;
    morvane_close(&block);
    printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}
