/* The kit against the real driver: this program is the companion, and the
 * runtime stand-in (morvane-runtime, the first argument) loads the driver in
 * a process of its own, as SteamVR would. A pose written through the library
 * must reach the runtime, and the runtime's vibration must come back. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morvane/provider.h"

#ifdef _WIN32
#include <windows.h>
#define popen _popen
#define pclose _pclose
static void SleepMs(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void SleepMs(int ms) {
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, NULL);
}
#endif

static int failures = 0;

static void Check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) {
        ++failures;
    }
}

/* The numbers after "NAME: valid position" in the runtime's last poses. */
static int LastPose(const char* report, const char* device, double pose[7]) {
    const char* section = strstr(report, "last poses:");
    char key[64];
    snprintf(key, sizeof key, "%s: valid position", device);
    const char* line = section ? strstr(section, key) : NULL;
    return line && sscanf(line + strlen(key), "%lf %lf %lf rotation %lf %lf %lf %lf", &pose[0], &pose[1], &pose[2],
                          &pose[3], &pose[4], &pose[5], &pose[6]) == 7;
}

static int Near(double a, double b) { return fabs(a - b) < 1e-9; }

/* The driver's block name may only be used in the private /dev/shm of
 * tools/isolated.sh (the last mount on /dev/shm is the one seen). */
static int PrivateShm(void) {
#ifdef _WIN32
    return 1; /* a throw-away Wine prefix */
#else
    FILE* mounts = fopen("/proc/self/mountinfo", "r");
    char line[1024];
    int isPrivate = 0;
    while (mounts && fgets(line, sizeof line, mounts)) {
        if (strstr(line, " /dev/shm ") != NULL) {
            isPrivate = strstr(line, " - tmpfs morvane-shm ") != NULL;
        }
    }
    if (mounts) {
        fclose(mounts);
    }
    return isPrivate;
#endif
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MORVANE-RUNTIME\n", argv[0]);
        return 2;
    }
    if (!PrivateShm()) {
        fprintf(stderr,
                "/dev/shm is not the private one of tools/isolated.sh: run under it, so that a companion's "
                "block stays untouched\n");
        return 1;
    }
    MorvaneBlock* block = NULL;
    MorvaneResult result = morvane_open(MORVANE_BLOCK_NAME, &block);
    if (result != MORVANE_OK) {
        fprintf(stderr, "cannot open the block: %s\n", morvane_result_message(result));
        return 1;
    }
    memset(morvane_data(block), 0, MORVANE_BLOCK_SIZE);
    Check(morvane_set_devices(block, MORVANE_DEVICE_LEFT_CONTROLLER | MORVANE_DEVICE_RIGHT_CONTROLLER) == MORVANE_OK,
          "both controllers announced");

    /* The report goes to a file: a pipe that nobody reads while the loop
     * below runs would fill and hold up the runtime's frames. */
    const char* reportFile = "kit_driver_test_report.txt";
    char command[4096];
    snprintf(command, sizeof command, "\"%s\" --seconds 1.5 --rate 100 --vibrate right:0.75:0.2:0.1 > %s", argv[1],
             reportFile);
    FILE* runtime = popen(command, "r");
    if (runtime == NULL) {
        fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }

    /* The driver clears each record when it activates the device: keep
     * writing until the vibration has come and gone, which happens after. */
    const double q[4] = {0.5, 0.5, -0.5, 0.5};
    const double head[3] = {0.25, 1.5, -0.75};
    const double hand[3] = {0.2, 1.1, -0.3};
    int seen = 0, ended = 0;
    for (int i = 0; i < 20000 && !ended; ++i) {
        float amplitude = 0.0f;
        morvane_set_rotation_smoothing(block, 1.0f);
        morvane_set_hmd_quaternion(block, q[0], q[1], q[2], q[3]);
        morvane_set_hmd_position(block, head[0], head[1], head[2]);
        morvane_set_controller_euler(block, MORVANE_RIGHT, 0.0, 0.0, 0.0);
        morvane_set_controller_position(block, MORVANE_RIGHT, hand[0], hand[1], hand[2]);
        morvane_set_buttons(block, MORVANE_RIGHT, MORVANE_BUTTON_A);
        morvane_set_axes(block, MORVANE_RIGHT, 0.0f, 0.0f, 0.5f);
        if (morvane_get_haptic(block, MORVANE_RIGHT, &amplitude) != MORVANE_OK) {
            break;
        }
        seen = seen || amplitude == 0.75f;
        ended = seen && amplitude == 0.0f;
        SleepMs(1);
    }
    Check(seen, "the runtime's vibration of 0.75 read back for the right hand");
    Check(ended, "the vibration ended after its 0.2 s");

    Check(pclose(runtime) == 0, "the runtime stand-in ran the driver and exited cleanly");
    static char report[1 << 20];
    size_t length = 0;
    FILE* reportStream = fopen(reportFile, "r");
    if (reportStream != NULL) {
        length = fread(report, 1, sizeof report - 1, reportStream);
        fclose(reportStream);
        remove(reportFile);
    }
    report[length] = '\0';

    double pose[7];
    Check(LastPose(report, "MorvaneHMD_2.0", pose) && pose[0] == head[0] && pose[1] == head[1] && pose[2] == head[2] &&
              Near(pose[3], q[0]) && Near(pose[4], q[1]) && Near(pose[5], q[2]) && Near(pose[6], q[3]),
          "the HMD pose written through the library reached the runtime");
    Check(LastPose(report, "MorvaneCtrl_2.0_R", pose) && pose[0] == hand[0] && pose[1] == hand[1] &&
              pose[2] == hand[2] && Near(pose[3], 1.0),
          "the right controller's pose reached the runtime");
    Check(strstr(report, "MorvaneCtrl_2.0_R /input/a/click") != NULL &&
              strstr(strstr(report, "MorvaneCtrl_2.0_R /input/a/click"), "true seen") != NULL,
          "the A button reached the runtime");
    Check(strstr(report, "_R /input/trigger/value") != NULL &&
              strstr(strstr(report, "_R /input/trigger/value"), "max 0.5\n") != NULL,
          "the trigger reached the runtime");
    if (failures > 0) {
        fputs(report, stdout);
    }

    memset(morvane_data(block), 0, MORVANE_BLOCK_SIZE);
    morvane_close(&block);
    return failures == 0 ? 0 : 1;
}
